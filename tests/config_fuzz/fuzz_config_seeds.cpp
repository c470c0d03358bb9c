// Writes the fuzz-config seed corpus: the command lines, response files and
// configuration files the player's and the setup's tests use.
#include <fstream>
#include <string>

// Takes the corpus directory, which must already exist, as its one argument and returns 2 without
// it. It writes 31 files, seed0 to seed30: 25 from pairing five tails with five lists, then four
// and two more.
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    // Must stay byte for byte the same as kSplit in the fuzz target, which cuts each input at its
    // first three occurrences.
    const std::string split = "\n=====\n";
    int k = 0;
    auto put = [&](const std::string& tail, const std::string& list, const std::string& zt, const std::string& own) {
        std::ofstream(std::string(argv[1]) + "/seed" + std::to_string(k++), std::ios::binary)
            << tail + split + list + split + zt + split + own;
    };
    // The explicit length 9 keeps the zero bytes; without it the first record would end after six
    // bytes.
    const std::string settings[] = {
        std::string("\x04\x20\x4E\x20\x02\x07\x00\x01\x00", 9),
        std::string("\x02\xE0\xAB\x40\x02\x05\x00\x03\x00", 9),
        std::string("\x04\x20\x4E\xC0\x02\x09\x00\x01\x00", 9),
        std::string("\x05\x22\x56\x20\x02\x05\x00\x01\x00", 9),
    };
    const std::string zt =
        "IRQ=3\r\n[zt-sblaster]\r\nIRQ = 5 ; comment\r\nPortBase=$240\r\nDMA=3x\r\nHiSpeedDMA=nein\r\n"
        "[zt-play\r\nVolume=300\r\nDevice='Sil''x' ; quoted\r\nShellLoopMod=Falso\r\nLowQuality=T\r\n"
        "SampleFreq=22222\r\n[ZT-PlayMod] ; comment\r\nTicksPerSec=99\r\n[ZT-Misc]\r\n"
        "ShellPath=C:\\SUB\\RUN.EXE ; x\r\nModPath='C:\\MODS' ; y\r\n[ZT-SBPro]\r\nMasterVol=[$408]\r\n"
        "Filter=Yes\r\n[ZT-DAC]\r\nPort=1000\r\n";
    const std::string own = "[ZT-SBlaster]\r\nIRQ=9\r\n[ZT-Misc]\r\nShellParams=  'a b' \r\n";
    // The last list has lines of 255 and 262 characters, either side of the largest length one
    // byte can hold.
    const std::string lists[] = {
        "SONG /sh:RESTEST.EXE hook\r\n/\r\nSONG /sh:RESTEST.EXE hook\r\n/\r\n",
        "; a comment line\r\nX1 @IN\\INNER.ZTO X2\r\n@NOFILE.ZTO\r\nX3\r\n",
        "S @LIST.ZTO\r\n",
        "OK\r\nFAIL /\r\nOK /v:9\r\n",
        std::string(250, ' ') + "ABCDE\r\n" + std::string(250, ' ') + "FGHIJKLMNOPQ\r\nLAST\x1AHIDDEN\r\n",
    };
    const std::string tails[] = {
        " /nb @PELUMBRI.ZTO",
        " /nb /d:Silence @LIST.ZTO",
        " S /d:Silence /sh:CFGSETUP.EXE",
        " S /d:DMA-SB-Mono /irq:5 /dma:1 /port:$220 /f:22000 /v:80",
        " /d:Silence S /ss:1 /sr:0 /sl:2 /nobf /lq ?.* @LIST.ZTO",
    };
    // k is read before put raises it, so the records rotate: the first tail starts at settings[0],
    // the second, at k = 5, at settings[1].
    for (const std::string& t : tails)
        for (const std::string& l : lists) put(t, l, zt, settings[size_t(k) % 4]);
    // The tail names the file CFGSETUP.EXE writes in the same run, so each record reaches the
    // player through it.
    for (const std::string& s : settings) put(" /nb @PELUMBRI.ZTO", "", "", s);
    put(" S", "", "", own);
    put(" S", "", zt, own);
    return 0;
}
