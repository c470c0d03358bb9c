// The player's option object: what its options mean, the play queue of song
// tokens and the search that turns a token into song files.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "parser.hpp"
#include "pstring.hpp"

namespace pel::player {

struct Player;

// The settings record of SaveSettings and LoadSettings.
struct PlayerSettingsRecord {
    bool LowQuality = false;
    rt::PString<20> Device;
    uint16_t SampleFreq = 0;
    uint16_t Volume = 0;
};

// Plays one song file; false stops the search and the queue.
using PlayProcedure = std::function<bool(std::string_view file, std::string_view songText)>;

// Appends "\" unless the path ends in ":", "\" or "/"; "" becomes "\".  A
// path already at its maximum stays as it is (and the song search skips it).
void AddBackslash(rt::PString<79>& path);

class PlayerOptions : public OptionParser {
public:
    explicit PlayerOptions(Player& p);

    void AddSong(const rt::PString<127>& token) override;
    void ParseOption(const rt::PString<127>& text) override;
    void SetShell(const rt::PString<127>& arg) override;
    void SaveSettings(PlayerSettingsRecord& rec) override;
    void LoadSettings(const PlayerSettingsRecord& rec) override;

    bool RunPlayQueue(std::string_view directory);
    bool SearchSongs(std::string_view directory, std::string_view token, const PlayProcedure& play);

    std::vector<rt::PString<127>> PlayQueue;
    rt::PString<79> SearchDirs[4];
    rt::PString<4> SongExtensions[8] = {"", ".MOD", ".STM", ".WOW", ".OKT", ".S2M", ".S3M", ".669"};
    uint16_t FirstOrderOpt = 0, RestartOrderOpt = 0, LastOrderOpt = 0;

private:
    // Number argument: the low 16 bits of a valid number, else unchanged.
    bool NumberArg(rt::PString<127>& text, uint16_t& dest);
    Player& p_;
};

}  // namespace pel::player
