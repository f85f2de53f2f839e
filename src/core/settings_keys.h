// Where the client's settings live: key paths and value names of the settings
// store, with the defaults that apply when a value is absent.
#pragma once

namespace zeph::settings {

// Key paths (user scope unless said otherwise).
constexpr const char* kProductKey = "SOFTWARE\\VelmorDataSMB";
constexpr const char* kCommonKey = "SOFTWARE\\VelmorDataSMB\\common";  // user and machine
constexpr const char* kFullLogKey = "SOFTWARE\\VelmorData";

// Under kCommonKey.
constexpr const char* kFirstRun = "FirstRun";  // DWORD, 1 until the first start copied the defaults
// The five display settings, text "1" (on) by default; machine values are the first-run defaults.
constexpr const char* kDisplaySettings[] = {"DisplayBanner", "DisplayTrayIcon", "ExitConfirm",
                                            "HelpButton", "DisplayBorder"};
constexpr const char* kDisplaySettingDefault = "1";

// Under kProductKey.
constexpr const char* kLanguage = "Language";                  // text: "zh", "zh-cn", "en", ...
constexpr const char* kLogLevel = "LogLevel";                  // DWORD, 6 (off) by default
constexpr unsigned kLogLevelDefault = 6;
constexpr const char* kAutoUpdateResult = "AutoUpdateResult";  // DWORD status, read once
constexpr const char* kServiceBase = "ServiceBase";            // text URL of the main host
constexpr const char* kFileBase = "FileBase";                  // text URL of the file host
constexpr const char* kTlsCaFile = "TlsCaFile";                // text: extra trusted CA (PEM)
constexpr const char* kShowHiddenFiles = "ShowHiddenFiles";    // text "1": list hidden files

// Under kFullLogKey.
constexpr const char* kTurnOnFullLog = "TurnOnFullLog";  // DWORD, non-zero forces log level 0

}  // namespace zeph::settings
