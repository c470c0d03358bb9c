/*
 * Carries out the player's options and turns queued song tokens into played files. ParseOption
 * writes most options straight into the player's settings, while song tokens only gather in
 * PlayQueue until an empty option runs them. RunPlayQueue hands the tokens in order to
 * SearchSongs, which tries a short list of directories and extensions and calls the play procedure
 * for each file found. A false from that procedure travels back through both methods and makes
 * ParseOption stop the parser.
 */
#include "options.hpp"

#include "dos.hpp"
#include "paths.hpp"
#include "player.hpp"
#include "strings.hpp"

namespace pel::player {

void AddBackslash(rt::PString<79>& path) {
    if (path.empty()) {
        path = "\\";
        return;
    }
    char last = path.back();
    if (last != ':' && last != '\\' && last != '/') path += '\\';
}

PlayerOptions::PlayerOptions(Player& p) : OptionParser(p.rt), p_(p) {}

void PlayerOptions::AddSong(const rt::PString<127>& token) { PlayQueue.push_back(token); }

bool PlayerOptions::NumberArg(rt::PString<127>& text, uint16_t& dest) {
    rt::PString<127> arg = GetArg(text);
    int32_t n = 0;
    if (arg.empty() || !rt::ParseNumber(arg.view(), n)) return false;
    // Only the low 16 bits are kept: 70000 is stored as 4464.
    dest = uint16_t(n);
    return true;
}

// The names are tried in order and the first match wins. "dma" stands before "d" and "flp" before
// "f", so the one-letter names see only what the longer ones refused; keep that order when adding
// a name.
void PlayerOptions::ParseOption(const rt::PString<127>& option) {
    if (option.empty()) {
        if (!RunPlayQueue(ResponseDir.view())) Stop();
        return;
    }
    Settings& s = p_.cfg;
    rt::PString<127> t = option;
    uint16_t n = 0;
    if (MatchOption(t, "nobf")) s.BassFilter = false;
    else if (MatchOption(t, "bfil")) s.BassFilter = true;
    else if (MatchOption(t, "nolp")) s.LoopMod = false;
    else if (MatchOption(t, "loop")) s.LoopMod = true;
    else if (MatchOption(t, "nofl")) s.ForceLoopMod = false;
    else if (MatchOption(t, "port")) NumberArg(t, s.Port);
    else if (MatchOption(t, "irq")) NumberArg(t, s.IRQ);
    else if (MatchOption(t, "dma")) NumberArg(t, s.DMA);
    else if (MatchOption(t, "flp")) s.ForceLoopMod = true;
    else if (MatchOption(t, "lq")) s.LowQuality = true;
    else if (MatchOption(t, "hq")) s.LowQuality = false;
    else if (MatchOption(t, "ss")) NumberArg(t, FirstOrderOpt);
    else if (MatchOption(t, "sl")) NumberArg(t, LastOrderOpt);
    else if (MatchOption(t, "sr")) NumberArg(t, RestartOrderOpt);
    else if (MatchOption(t, "sh")) SetShell(GetArg(t));
    else if (MatchOption(t, "nx")) {
    } else if (MatchOption(t, "nb")) p_.BannerShown = true;
    else if (MatchOption(t, "d")) {
        rt::PString<127> arg = GetArg(t);
        if (!arg.empty()) {
            s.Device = arg;
            p_.SelectDeviceByName();
        }
    } else if (MatchOption(t, "f")) NumberArg(t, s.SampleFreq);
    else if (MatchOption(t, "v")) {
        // Without a valid number the volume stays as it was; 300 is held at 255.
        if (NumberArg(t, n)) s.Volume = n > 255 ? 255 : uint8_t(n);
    }
}

void PlayerOptions::SetShell(const rt::PString<127>& arg) {
    p_.cfg.ShellPath = arg;
    // ScanPos counts from 1 and sub from 0: at ScanPos 5 the parameters start with the fifth
    // character of Line. The other values tested here mean that no text is left.
    if (ScanPos == kEndMark || ScanPos == 0 || ScanPos > Line.size()) p_.cfg.ShellParams.clear();
    else p_.cfg.ShellParams = Line.sub(ScanPos - 1u);
    SkipRest();
}

void PlayerOptions::SaveSettings(PlayerSettingsRecord& rec) {
    rec.LowQuality = p_.cfg.LowQuality;
    rec.Device = p_.cfg.Device;
    rec.SampleFreq = p_.cfg.SampleFreq;
    rec.Volume = p_.cfg.Volume;
    p_.SelectDeviceByName();
}

void PlayerOptions::LoadSettings(const PlayerSettingsRecord& rec) {
    p_.cfg.LowQuality = rec.LowQuality;
    p_.cfg.Device = rec.Device;
    p_.cfg.SampleFreq = rec.SampleFreq;
    p_.cfg.Volume = uint8_t(rec.Volume);
    // The record holds the device by name only, so the selection is made again from the name just
    // loaded.
    p_.SelectDeviceByName();
}

bool PlayerOptions::RunPlayQueue(std::string_view directory) {
    directory = directory.substr(0, 79);
    std::vector<rt::PString<127>> queue;
    // The tokens move to a local list before anything plays, so a play procedure that adds songs
    // cannot upset the loop. After a false the tokens not yet reached are dropped with that list.
    queue.swap(PlayQueue);
    rt::PString<79> dir(directory);
    bool result = true;
    for (const auto& token : queue) {
        if (!SearchSongs(dir.view(), token.view(), p_.PlayProc)) {
            result = false;
            break;
        }
    }
    PlayQueue.clear();
    return result;
}

// Returns false only when play does; a token that matches no file still gives true, and the queue
// goes on.
bool PlayerOptions::SearchSongs(std::string_view directory, std::string_view tokenIn, const PlayProcedure& play) {
    rt::Runtime& rt = p_.rt;
    rt::PString<79> dirArg(directory);
    rt::PString<79> token(tokenIn);
    rt::PString<79> songText;
    // The first "/" ends the file part: "TUNE.MOD/3" searches for TUNE.MOD and hands "3" to play.
    if (size_t slash = token.view().find('/'); slash != std::string_view::npos) {
        songText = token.sub(slash + 1);
        token.truncate(slash);
    }

    rt::PathParts parts = rt::SplitPath(token.view());
    int first, last;
    // A token with its own directory is looked for there alone, in slot 0. Otherwise slots 1 to 3
    // hold the caller's directory, the one the bare token expands to, and ModPath, searched in
    // that order.
    if (!parts.dir.empty()) {
        SearchDirs[0] = rt::ExpandPath(rt, parts.dir.view());
        AddBackslash(SearchDirs[0]);
        first = last = 0;
    } else {
        SearchDirs[3] = rt::ExpandPath(rt, p_.cfg.ModPath.view());
        AddBackslash(SearchDirs[3]);
        SearchDirs[1] = rt::ExpandPath(rt, dirArg.view());
        AddBackslash(SearchDirs[1]);
        first = 1;
        last = 3;
    }
    token = rt::ExpandPath(rt, token.view());
    parts = rt::SplitPath(token.view());
    if (first == 1) {
        SearchDirs[2] = parts.dir;
        // Each directory once, the earliest place kept.
        for (int i = 3; i >= 2; --i) {
            // Working down from slot 3 drops the later of two equal entries. With A, A, B the
            // second A goes, B moves to slot 2 and last becomes 2.
            for (int j = 1; j < i; ++j) {
                if (SearchDirs[i] == SearchDirs[j]) {
                    for (int k = i; k < last; ++k) SearchDirs[k] = SearchDirs[k + 1];
                    --last;
                    break;
                }
            }
        }
    }
    // Slots 1 to 7 are the known extensions, tried in turn within one directory before the next
    // directory. An extension in the token replaces them all through slot 0.
    int extFirst = 1, extLast = 7;
    if (!parts.ext.empty()) {
        SongExtensions[0] = parts.ext;
        extFirst = extLast = 0;
    }

    for (int d = first; d <= last; ++d) {
        // A directory too long to take its backslash names no place to look.
        char end = SearchDirs[d].empty() ? '\0' : SearchDirs[d].back();
        if (end != '\\' && end != ':' && end != '/') continue;
        for (int e = extFirst; e <= extLast; ++e) {
            std::string pattern = std::string(SearchDirs[d].view()) + std::string(parts.name.view()) +
                                  std::string(SongExtensions[e].view());
            rt::dos::FoundFile found;
            // The search state stays in p_.searchDta between FindFirst and FindNext, so play must
            // not start another search in it.
            uint16_t err = rt::dos::FindFirst(rt, p_.searchDta, pattern, 0x01, found);
            while (!err) {
                std::string file = std::string(SearchDirs[d].view()) + found.name;
                if (!play(file, songText.view())) return false;
                err = rt::dos::FindNext(rt, p_.searchDta, found);
            }
        }
    }
    return true;
}

}  // namespace pel::player
