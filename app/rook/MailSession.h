#pragma once
// The settings the window works with: loaded from the settings file and saved there by the
// settings dialog, or a fixed account given at start (the demo), which no file holds.
#include <string>

#include "app/shared/MailSettings.h"

namespace rook::app {

class TMailSession {
public:
    const TMailSettings& Settings() const { return settings_; }
    void SetSettings(const TMailSettings& settings) { settings_ = settings; }
    // The default account (an empty one when none is configured).
    const TMailAccount& Account() const;
    // Makes account the default one, replacing the default's values.
    void SetAccount(const TMailAccount& account);
    // Settings come from this file and are saved there; empty for a fixed account (the demo).
    const std::string& SettingsFile() const { return settingsFile_; }
    void SetSettingsFile(std::string path) { settingsFile_ = std::move(path); }

private:
    TMailSettings settings_;
    std::string settingsFile_;
};

}  // namespace rook::app
