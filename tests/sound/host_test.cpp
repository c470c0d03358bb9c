// The pelumbria binary running SNDPLAY.EXE headless: the --wav file holds
// exactly the bytes the player put in memory, at the DSP's rate, on every
// card model; --record gets a sound track.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver.hpp"

namespace soundtest {
namespace {

// The paths are put in single quotes here, but args goes into the shell line as it stands, so a
// caller quotes its own file names. The result is the exit code of the host, or -1 when the shell
// did not exit normally.
int RunHost(const std::string& args) {
    std::string cmd = std::string("'") + PEL_HOST_BINARY + "' --headless --show '" + PEL_SOUND_DRIVE + "' " + args +
                      " > /dev/null 2>&1";
    int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Rebuilds what SNDPLAY.EXE plays: seven blocks of 500 bytes from its 1200-byte ring. Byte 1200 is
// byte 0 again, 5. The formula and the three sizes must match the player's. The 7Fh mask keeps 80h
// out of the data, so silence can be told from sound.
std::vector<uint8_t> Played() {
    std::vector<uint8_t> v;
    for (int i = 0; i < 3500; ++i) v.push_back(uint8_t(((i % 1200) * 7 + 5) & 0x7F));
    return v;
}

TEST(SoundHost, WavHoldsExactlyThePlayedBytesOnEveryModel) {
    for (const char* model : {"sb1", "sb2", "sbpro", "sb16"}) {
        SCOPED_TRACE(model);
        std::string wav = std::string(PEL_TEST_TMP) + "/host_" + model + ".wav";
        ASSERT_EQ(RunHost(std::string("--machine sb=") + model + " --wav '" + wav + "' SNDPLAY.EXE"), 0);
        WavFile w = ReadWav(wav);
        EXPECT_EQ(w.channels, 1);
        EXPECT_EQ(w.rate, 22222u);
        EXPECT_EQ(w.bits, 8);
        // No played byte is 80h, so trimming 80h at both ends takes away silence and leaves the
        // sound whole.
        size_t first = 0;
        while (first < w.data.size() && w.data[first] == 0x80) ++first;
        size_t last = w.data.size();
        while (last > first && w.data[last - 1] == 0x80) --last;
        std::vector<uint8_t> sound(w.data.begin() + long(first), w.data.begin() + long(last));
        ASSERT_GE(sound.size(), 3500u);
        // A byte or two of an eighth block can start between the seventh interrupt and the
        // player's DSP reset; they are cut off before the comparison.
        EXPECT_LE(sound.size(), 3502u);
        sound.resize(3500);
        EXPECT_EQ(sound, Played());
        // A second run writes the same file.
        std::string again = wav + ".2";
        ASSERT_EQ(RunHost(std::string("--machine sb=") + model + " --wav '" + again + "' SNDPLAY.EXE"), 0);
        EXPECT_EQ(ReadWav(again).data, w.data);
        std::remove(wav.c_str());
        std::remove(again.c_str());
    }
}

TEST(SoundHost, RealTimeRunPlaysThroughTheAudioDeviceAndWritesTheSameWav) {
    // Not headless: the sound goes to SDL's audio (the dummy driver here) and
    // paces the run; the WAV is the same as a headless run's.
    std::string rt = std::string(PEL_TEST_TMP) + "/host_rt.wav", hl = std::string(PEL_TEST_TMP) + "/host_hl.wav";
    // With no display variables and the dummy audio driver the run needs neither a screen nor a
    // sound device.
    std::string cmd = std::string("env -u DISPLAY -u WAYLAND_DISPLAY SDL_AUDIODRIVER=dummy '") + PEL_HOST_BINARY +
                      "' --show '" + PEL_SOUND_DRIVE + "' --machine sb=sbpro --wav '" + rt + "' SNDPLAY.EXE 20 > /dev/null 2>&1";
    int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(RunHost("--machine sb=sbpro --wav '" + hl + "' SNDPLAY.EXE 20"), 0);
    WavFile a = ReadWav(rt), b = ReadWav(hl);
    // The argument 20 asks for 20 blocks of 500 bytes, 10,000 bytes of sound, and the silence
    // around them makes the file longer.
    EXPECT_GT(a.data.size(), 10000u);
    EXPECT_EQ(a.data, b.data);
    std::remove(rt.c_str());
    std::remove(hl.c_str());
}

TEST(SoundHost, NoCardGivesASilentWav) {
    std::string wav = std::string(PEL_TEST_TMP) + "/host_none.wav";
    // Exit code 1 comes from the player, which got no answer to its DSP reset; the refused
    // settings below end with 2.
    EXPECT_EQ(RunHost("--machine sb=none --wav '" + wav + "' SNDPLAY.EXE"), 1);
    WavFile w = ReadWav(wav);
    EXPECT_EQ(w.bits, 8);
    EXPECT_EQ(w.data, std::vector<uint8_t>(w.data.size(), 0x80));
    std::remove(wav.c_str());
    EXPECT_EQ(RunHost("--machine sb=sb17 SNDPLAY.EXE"), 2) << "a bad setting is refused";
    EXPECT_EQ(RunHost("--wav /nonexistent-dir/x.wav SNDPLAY.EXE"), 2);
}

TEST(SoundHost, RecordingGetsASoundTrack) {
    if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg here";
    std::string mp4 = std::string(PEL_TEST_TMP) + "/host_rec.mp4";
    ASSERT_EQ(RunHost("--machine sb=sb16 --until 1 --record '" + mp4 + "' SNDPLAY.EXE"), 0);
    // ffprobe prints the type of each stream, so a file with picture and sound gives both words.
    std::string probe = "ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + mp4 + "'";
    FILE* p = popen(probe.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
    EXPECT_NE(out.find("video"), std::string::npos) << out;
    EXPECT_NE(out.find("audio"), std::string::npos) << out;
    std::remove(mp4.c_str());
    // The temporary sound track is gone.
    EXPECT_EQ(std::fopen((std::string(PEL_TEST_TMP) + "/host_rec.mp4.sound.m4a").c_str(), "rb"), nullptr);
}

}  // namespace
}  // namespace soundtest
