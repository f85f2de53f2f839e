// The service address table: the two base addresses of the service and the
// fixed request paths and forms that the login and the browser pages use.
#pragma once

#include <string>

namespace zeph {

class SettingsStore;

struct ServiceAddresses {
  // Built-in bases, used when neither an override nor a setting gives one.
  static constexpr const char* kDefaultServiceBase = "https://www.velmordata.example";
  static constexpr const char* kDefaultFileBase = "https://file.velmordata.example";

  static constexpr const char* kLoginPath = "/2nddomain/loginnorandom";
  static constexpr const char* kLoginForm = "loginname=%1%&password=%2%&domain=%3%&macaddr=%4%";
  static constexpr const char* kAccessCodeLoginPath = "/accesscode/login";
  static constexpr const char* kAccessCodeLoginForm = "code=%1%";
  static constexpr const char* kPreviewPlayerPage = "/player4client.html";
  static constexpr const char* kGetPasswordPage = "/account/getpassword";
  static constexpr const char* kSignUpPage = "/account/signup";
  static constexpr const char* kSignOnPage = "/account/signon/";

  std::string serviceBase;  // API base of every remote store, login, updates, web pages
  std::string fileBase;     // file base of every remote store
  std::string tlsCaFile;    // extra CA certificates to trust (PEM), empty for none
};

// The addresses in force: each one from `override` when it is non-empty, else
// from the user settings ("ServiceBase", "FileBase", "TlsCaFile" under the
// product key), else the built-in value. A trailing "/" of a base is dropped.
ServiceAddresses LoadServiceAddresses(const SettingsStore& user, const ServiceAddresses& override);

}  // namespace zeph
