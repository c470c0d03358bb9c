/*
 * Cuts a command or response-file line into tokens and passes them to the derived object as
 * options or songs. ParseString drives the work: NextToken moves ScanPos through Line, and
 * ParseOption can draw an argument from the same position with GetArg. ParseFile feeds its lines
 * back into ParseString, so response files nest by recursion. Stop sets the shared Stopped flag,
 * which ends the current line, the file it came from and the line that named that file.
 */
#include "parser.hpp"

#include "paths.hpp"
#include "strings.hpp"
#include "textfile.hpp"

namespace pel::player {

namespace {
bool isSeparator(char c) { return c == 0x00 || c == 0x09 || c == 0x20 || c == 0x2C; }
}  // namespace

rt::PString<127> GetCommandTail(rt::Runtime& rt) { return rt::PString<127>(rt.CommandTail()); }

void OptionParser::ParseString(std::string_view s) {
    size_t semi = s.find(';');
    if (semi != std::string_view::npos) s = s.substr(0, semi);
    Line = s;
    ScanPos = 1;
    Stopped = false;
    rt::PString<127> t = NextToken();
    if (t.empty()) t = NextToken();  // the line began with separators
    while (!t.empty() && !Stopped) {
        if (t[0] == '/' || t[0] == '-') {
            ParseOption(rt::PString<127>(t.sub(1)));
        } else if (t[0] == '@') {
            // The nested file's lines overwrite Line and ScanPos; both are put back so that
            // parsing goes on after the "@" token.
            rt::PString<255> savedLine = Line;
            uint16_t savedPos = ScanPos;
            if (depth_ < kMaxNesting) {
                ++depth_;
                ParseFile(t.sub(1));
                --depth_;
            }
            Line = savedLine;
            ScanPos = savedPos;
        } else {
            AddSong(t);
        }
        t = NextToken();
    }
}

rt::PString<255> OptionParser::NextToken() {
    rt::PString<255> r;
    if (ScanPos == kEndMark || ScanPos > Line.size() || ScanPos == 0) {
        ScanPos = kEndMark;
        return r;
    }
    // Leading separators give an empty token but still move ScanPos on. For "a, b" from position 1
    // this returns "a" and leaves ScanPos at 4, on the "b".
    size_t i = ScanPos - 1;
    while (i < Line.size() && !isSeparator(Line[i])) r += Line[i++];
    if (i >= Line.size()) {
        ScanPos = kEndMark;
        return r;
    }
    while (i < Line.size() && isSeparator(Line[i])) ++i;
    ScanPos = uint16_t(i + 1);
    return r;
}

void OptionParser::SkipRest() { ScanPos = kEndMark; }

void OptionParser::Stop() { Stopped = true; }

void OptionParser::ParseFile(std::string_view name) {
    name = name.substr(0, 79);
    Stopped = false;
    ResponseDir = rt::SplitPath(rt::ExpandPath(rt_, name)).dir;
    rt::TextFile f(rt_);
    f.Reset(name);
    if (rt_.IoResult()) return;
    for (;;) {
        if (f.Eof() || Stopped) break;
        rt::PString<255> line;
        f.ReadLine(line);
        if (rt_.IoResult()) break;
        ParseString(line);
    }
    rt_.IoResult();
    f.Close();
    rt_.IoResult();
}

// At most four characters of name count, and text may run on after them: "vol:64" against "VOL"
// leaves "64". A mismatch leaves text untouched.
bool OptionParser::MatchOption(rt::PString<127>& text, std::string_view name) {
    name = name.substr(0, 4);
    if (text.size() < name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (rt::UpCase(text[i]) != rt::UpCase(name[i])) return false;
    text.dropFront(name.size());
    if (!text.empty() && text[0] == ':') text.dropFront(1);
    return true;
}

rt::PString<127> OptionParser::GetArg(rt::PString<127>& text) {
    if (text.empty()) text = NextToken();
    return text;
}

}  // namespace pel::player
