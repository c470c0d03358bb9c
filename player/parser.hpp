// The player's command-line and response-file syntax.  A line is split into
// tokens at separators (00h, tab, blank, comma); a ";" starts a comment.  A
// token starting with "/" or "-" is an option, one starting with "@" names a
// response file whose lines are parsed in place, any other is a song.  What
// options and songs mean is the derived object's business.
#pragma once

#include <cstdint>
#include <string_view>

#include "pstring.hpp"
#include "runtime.hpp"

namespace pel::player {

struct PlayerSettingsRecord;

class OptionParser {
public:
    static constexpr uint16_t kEndMark = 0xFFFF;
    // Response files nested deeper than this are not opened.
    static constexpr int kMaxNesting = 8;

    explicit OptionParser(rt::Runtime& rt) : rt_(rt) {}
    virtual ~OptionParser() = default;  // Done

    virtual void ParseString(std::string_view s);
    virtual void ParseFile(std::string_view name);
    virtual void SkipRest();
    virtual rt::PString<255> NextToken();
    virtual bool MatchOption(rt::PString<127>& text, std::string_view name);
    virtual rt::PString<127> GetArg(rt::PString<127>& text);
    virtual void Stop();
    // For the derived object.
    virtual void AddSong(const rt::PString<127>& token) = 0;
    virtual void ParseOption(const rt::PString<127>& text) = 0;
    virtual void SetShell(const rt::PString<127>& arg) = 0;
    virtual void SaveSettings(PlayerSettingsRecord& rec) = 0;
    virtual void LoadSettings(const PlayerSettingsRecord& rec) = 0;

    rt::PString<255> Line;
    rt::PString<67> ResponseDir;
    uint16_t ScanPos = 0;  // 1-based, or kEndMark
    bool Stopped = false;

protected:
    rt::Runtime& rt_;
    int depth_ = 0;  // response files open
};

// The command tail at PSP:80h, cut to 127 characters.
rt::PString<127> GetCommandTail(rt::Runtime& rt);

}  // namespace pel::player
