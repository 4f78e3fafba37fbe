// nxpass-sim: a simulated password manager on the real transport. It plays the
// application the host talks to: it fills both shared blocks (running, locked
// or not, its main window), owns its main window and listener, answers page
// loads from a small credential file, sends requests to the host it finds
// through its listener slot, and logs everything as JSON lines.
//
//   nxpass-sim [--credentials FILE] [--locked] [--stall-pages] [--delay-pages=MS]
//              [-ManualCheckUpdates | -ShowCaptionButtonMenuWnd=N]
//
// --stall-pages: a page load is logged and then held for a minute, as a hung
// application would hold it.
// --delay-pages=MS: each page load is held for MS milliseconds before it is
// answered, as a password manager waiting for its user would hold it; the
// line {"event":"holding","Url":...} says that the wait begins. The command
// "delay MS" changes it while the simulator runs.
// Started by the host (as nxpass.exe), it has no input to read: with
// NXPASS_SIM_LOG=FILE in its environment it logs to FILE instead of standard
// output and runs until FILE is removed.
//
// The credential file: {"credentials": [{"url": "https://login.example/",
// "login": "alice", "password": "...", "autoSubmit": false}]}; a page whose
// URL starts with a credential's "url" is filled with the first such
// credential, and its form sent when "autoSubmit" is true.
//
// Commands, one per line on standard input:
//   getdomxml | isactive | elementrect     a request to the browser, through the host
//   executeurl URL                           ask the browser to open URL
//   selectedtext TEXT                        set the focused element's text
//   lock | unlock                            change the locked state
//   delay MS                                 hold each page load MS milliseconds from now on
//   parallel VERB VERB...                    the request verbs at once, each on a thread of its own
//   flood N VERB                             VERB N times at once, on N threads (N up to 2000)
//   hang | resume                            stop taking window messages (alive, not pumping:
//                                            a hung application) and take them again
//   quit                                     end (so does the end of input)
// Output, one JSON object per line: {"event":"ready",...}, {"event":"started","parameters":...},
// {"event":"received","class":...}, {"event":"answer","request":...,"ok":...}.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "actions/uHandlerBlocks.h"
#include "base/Utf8.h"
#include "messages/uTransportMessages.h"
#include "platform/EventLoop.h"
#include "platform/Io.h"
#include "platform/Messages.h"
#include "platform/PeerLink.h"
#include "platform/Process.h"
#include "platform/ProcessInfo.h"
#include "security/uIPSecurity.h"
#include "transport/hLinkTransportSystem.h"
#include "transport/hWinTransportSystem.h"

namespace {

using namespace nx;

WideString Wide(const std::string& text) { return Utf8ToWide(text); }

// One JSON object per line on standard output, written whole.
class Log {
 public:
  using Fields = std::vector<std::pair<std::string, std::string>>;
  void Write(const std::string& event, const Fields& fields,
             const std::vector<std::pair<std::string, bool>>& flags = {}) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("event");
    writer.String(event.c_str());
    for (const auto& [key, value] : fields) {
      writer.Key(key.c_str());
      writer.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
    }
    for (const auto& [key, value] : flags) {
      writer.Key(key.c_str());
      writer.Bool(value);
    }
    writer.EndObject();
    std::string line(buffer.GetString(), buffer.GetSize());
    line.push_back('\n');
    std::lock_guard lock(FMutex);
    if (FFile.empty()) {
      platform::WriteAll(platform::StandardOutputHandle(), line.data(), line.size());
    } else {
      // Opened for each line, so that the reader may remove the file between two.
      std::ofstream(FFile, std::ios::binary | std::ios::app) << line;
    }
  }
  void SetFile(std::string file) { FFile = std::move(file); }

 private:
  std::mutex FMutex;
  std::string FFile;
};

Log& TheLog() {
  static Log log;
  return log;
}

struct Credential {
  std::string url, login, password;
  bool autoSubmit = false;
};

std::vector<Credential> ReadCredentials(const std::string& path) {
  std::vector<Credential> credentials;
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  rapidjson::Document document;
  document.Parse(text.str().c_str());
  if (document.HasParseError() || !document.IsObject() || !document.HasMember("credentials") ||
      !document["credentials"].IsArray()) {
    return credentials;
  }
  for (const auto& entry : document["credentials"].GetArray()) {
    if (!entry.IsObject()) continue;
    const auto field = [&](const char* name) {
      return entry.HasMember(name) && entry[name].IsString() ? std::string(entry[name].GetString())
                                                             : std::string();
    };
    const bool autoSubmit = entry.HasMember("autoSubmit") && entry["autoSubmit"].IsBool() &&
                            entry["autoSubmit"].GetBool();
    credentials.push_back({field("url"), field("login"), field("password"), autoSubmit});
  }
  return credentials;
}

// The milliseconds of "--delay-pages=MS" and "delay MS"; anything but a plain count of up to
// ten minutes is refused.
bool ParseDelay(const std::string& text, std::chrono::milliseconds& delay) {
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const long value = std::stol(text);
  if (value > 600000) return false;
  delay = std::chrono::milliseconds(value);
  return true;
}

class Simulator {
 public:
  Simulator(platform::PeerLink& link, THandlerBlocks& blocks, std::vector<Credential> credentials,
            bool locked, bool stallPages, std::chrono::milliseconds pageDelay)
      : FLink(link),
        FBlocks(blocks),
        FListener(link),
        FCredentials(std::move(credentials)),
        FLocked(locked),
        FStallPages(stallPages),
        FPageDelay(pageDelay.count()) {
    const auto each = [this](const TtsCustomMessageClass& type) {
      FListener.Subscribe(&type, TtsMsgReceivedEvent::Of<&Simulator::OnMessage>(this));
    };
    for (const TtsCustomMessageClass* type :
         {&TnxmManualCheckUpdates::Class(), &TnxmShowCaptionButtonMenu::Class(),
          &TnxmWindowActivated::Class(), &TnxmHideCaptionButtonBalloon::Class(),
          &TnxmWebBrowserAutofillCallback::Class(), &TnxmWebBrowserBeforeSubmit::Class(),
          &TnxmElementFocused::Class(), &TnxmWebBrowserDocumentComplete::Class()}) {
      each(*type);
    }
    Publish(true);
  }
  ~Simulator() { Publish(false); }

  platform::WindowHandle MainWindow() { return FListener.Address(); }
  bool Hung() const { return FHung; }

  void SetLocked(bool locked) {
    FLocked = locked;
    if (TCaptionButtonInfo* info = FBlocks.Caption()) info->IsLocked = locked ? 1 : 0;
  }

  // The first listener slot that names a process, 0 for none.
  std::uint32_t ListenerProcess() const {
    const TnxAutofillInfo* info = FBlocks.Autofill();
    if (info == nullptr) return 0;
    const TnxGeckoGlobalListeners& slots = info->GeckoInfo.GlobalListeners;
    for (const std::uint32_t pid :
         {slots.GoogleChromeGlobalListenerPID, slots.YandexBrowserGlobalListenerPID,
          slots.OperaChromiumGlobalListenerPID, slots.ComodoDragonGlobalListenerPID}) {
      if (pid != 0) return pid;
    }
    return 0;
  }

  // The host that listens for the browser, from the autofill block.
  platform::WindowHandle HostWindow() {
    const TnxAutofillInfo* info = FBlocks.Autofill();
    if (info == nullptr) return 0;
    const TnxGeckoGlobalListeners& slots = info->GeckoInfo.GlobalListeners;
    for (const std::uint32_t pid :
         {slots.GoogleChromeGlobalListenerPID, slots.YandexBrowserGlobalListenerPID,
          slots.OperaChromiumGlobalListenerPID, slots.ComodoDragonGlobalListenerPID}) {
      if (pid != 0) {
        if (const platform::PeerAddress window =
                ProcessListenerAddress(FLink.Objects(), pid, kHostTransportSystemID))
          return window;
      }
    }
    return 0;
  }

  void Command(const std::string& line) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    std::string rest;
    std::getline(words, rest);
    if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
    if (verb == "delay") {
      std::chrono::milliseconds delay{0};
      if (ParseDelay(rest, delay)) {
        FPageDelay = delay.count();
        TheLog().Write("delay", {{"ms", std::to_string(delay.count())}});
      }
      return;
    }
    if (verb == "hang" || verb == "resume") {
      // The main loop says when it has stopped (or started again) taking messages.
      FHung = verb == "hang";
      return;
    }
    if (verb == "flood") {
      std::istringstream what(rest);
      int count = 0;
      std::string each;
      if (!(what >> count >> each) || count < 1 || count > 2000) return;
      std::string verbs;
      for (int i = 0; i < count; ++i) verbs += each + " ";
      Command("parallel " + verbs);
      TheLog().Write("flooded", {{"count", std::to_string(count)}});
      return;
    }
    if (verb == "parallel") {
      std::vector<std::thread> requests;
      std::istringstream verbs(rest);
      for (std::string each; verbs >> each;) {
        requests.emplace_back([this, each] {
          try {
            Command(each);
          } catch (const std::exception& error) {
            TheLog().Write("error", {{"message", error.what()}});
          }
        });
      }
      for (std::thread& request : requests) request.join();
      return;
    }
    const platform::WindowHandle host = HostWindow();
    TtsLinkDispatcher dispatcher(FLink, host);
    if (verb == "getdomxml") {
      TnxmGeckoGetDOMXml request;
      const bool ok = dispatcher.Dispatch(&request);
      TheLog().Write("answer",
                     {{"request", "GetDOMXml"},
                      {"Xml", WideToUtf8String(request.Xml().View())},
                      {"host", std::to_string(host)},
                      {"listener", std::to_string(ListenerProcess())}},
                     {{"ok", ok}});
    } else if (verb == "executeurl") {
      TnxmGeckoExecuteUrl request;
      request.Url.Set(Wide(rest).View());
      request.InActiveTab.Set(true);
      const bool ok = dispatcher.Dispatch(&request);
      TheLog().Write("answer", {{"request", "ExecuteUrl"}},
                     {{"ok", ok}, {"Result", request.Result()}});
    } else if (verb == "isactive") {
      TnxmGeckoIsActiveDocumentComplete request;
      const bool ok = dispatcher.Dispatch(&request);
      TheLog().Write("answer", {{"request", "IsActiveDocumentComplete"}},
                     {{"ok", ok}, {"Result", request.Result()}});
    } else if (verb == "elementrect") {
      TnxmGeckoGetActiveElementScreenRect request;
      const bool ok = dispatcher.Dispatch(&request);
      const TRect rect = request.ElementRect();
      std::string text = std::to_string(rect.Left);
      for (const std::int32_t value : {rect.Top, rect.Right, rect.Bottom}) {
        text.push_back(',');
        text.append(std::to_string(value));
      }
      TheLog().Write("answer", {{"request", "GetActiveElementScreenRect"}, {"Rect", text}},
                     {{"ok", ok}});
    } else if (verb == "selectedtext") {
      TnxmGeckoSetActiveElementSelectedText request;
      request.SelectedText.Set(Wide(rest).View());
      const bool ok = dispatcher.Dispatch(&request);
      TheLog().Write("answer", {{"request", "SetActiveElementSelectedText"}}, {{"ok", ok}});
    } else if (verb == "lock" || verb == "unlock") {
      SetLocked(verb == "lock");
      TheLog().Write(verb == "lock" ? "locked" : "unlocked", {});
    }
  }

 private:
  // Both blocks say that the password manager runs (or no longer does).
  void Publish(bool running) {
    const platform::WindowHandle window = running ? MainWindow() : 0;
    if (TnxAutofillInfo* info = FBlocks.Autofill()) info->hPasswordManagerWindow = window;
    if (TCaptionButtonInfo* info = FBlocks.Caption()) {
      info->hMainWindow = window;
      info->dwPID = running ? platform::CurrentProcessId() : 0;
      info->IsLocked = FLocked ? 1 : 0;
      info->AllowHideCaptionButtonBalloon = 1;
    }
  }

  void OnMessage(TtsCustomMessage& message) {
    Log::Fields fields{{"class", WideToUtf8String(message.ClassName())}};
    if (auto* page = dynamic_cast<TnxmWebBrowserDocumentComplete*>(&message)) {
      const std::string url = WideToUtf8String(page->Url().View());
      fields.emplace_back("Url", url);
      // The cipher keeps the length, so the page need not be deciphered to log it.
      fields.emplace_back("DOMXmlLength",
                          std::to_string(page->DOMXml.GetProperty().EncipheredValue().size()));
      fields.emplace_back("IsActiveTab", page->IsActiveTab() ? "true" : "false");
      fields.emplace_back("ActiveTabUrlLength", std::to_string(ActiveTabUrlLength()));
      if (FStallPages) {
        TheLog().Write("received", fields);
        std::this_thread::sleep_for(std::chrono::minutes(1));
        return;
      }
      if (const std::int64_t delay = FPageDelay; delay > 0) {
        TheLog().Write("holding", {{"Url", url}});
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      }
      for (const Credential& credential : FCredentials) {
        if (credential.url.empty() || url.compare(0, credential.url.size(), credential.url) != 0)
          continue;
        TnxpWebBrowserAutofillInfo& info = page->AutofillInfo();
        info.AutofillReason.Set(TnxAutofillReason::arAutofill);
        info.IdentityFormIndex.Set(0xFFFFFFFFu);
        info.AccountID.Set(u"account-1");
        info.LoginID.Set(u"login-1");
        info.RealLogin.Set(Wide(credential.login).View());
        info.Password.Set(Wide(credential.password).View());
        info.AllowSetFocus.Set(true);
        info.AutoSubmit.Set(credential.autoSubmit);
        fields.emplace_back("filled", credential.login);
        break;
      }
    } else if (auto* focused = dynamic_cast<TnxmElementFocused*>(&message)) {
      fields.emplace_back("Url", WideToUtf8String(focused->Url().View()));
    } else if (auto* submit = dynamic_cast<TnxmWebBrowserBeforeSubmit*>(&message)) {
      fields.emplace_back("Url", WideToUtf8String(submit->Url().View()));
      fields.emplace_back("Login", WideToUtf8String(submit->Login().View()));
    } else if (auto* tab = dynamic_cast<TnxmWindowActivated*>(&message)) {
      fields.emplace_back("TabID", std::to_string(tab->TabID()));
    } else if (auto* callback = dynamic_cast<TnxmWebBrowserAutofillCallback*>(&message)) {
      fields.emplace_back("LoginID", WideToUtf8String(callback->LoginID().View()));
      TheLog().Write("received", fields,
                     {{"LoginAutofilled", callback->LoginAutofilled()},
                      {"PasswordAutofilled", callback->PasswordAutofilled()}});
      return;
    }
    TheLog().Write("received", fields);
  }

  // The active tab's URL as the host last wrote it into the autofill block.
  std::size_t ActiveTabUrlLength() const {
    const TnxAutofillInfo* info = FBlocks.Autofill();
    if (info == nullptr) return 0;
    const char16_t* url = info->GeckoInfo.ActiveTabUrl;
    return std::char_traits<char16_t>::length(url);
  }

  platform::PeerLink& FLink;
  THandlerBlocks& FBlocks;
  TtsLinkListener FListener;
  std::vector<Credential> FCredentials;
  std::atomic<bool> FLocked;
  std::atomic<bool> FHung{false};
  const bool FStallPages;
  std::atomic<std::int64_t> FPageDelay;  // milliseconds
};

}  // namespace

int main(int argc, char** argv) {
  std::string credentialFile;
  bool locked = false;
  bool stallPages = false;
  std::chrono::milliseconds pageDelay{0};
  const std::string delayOption = "--delay-pages=";
  std::vector<std::string> parameters;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--credentials" && i + 1 < argc) {
      credentialFile = argv[++i];
    } else if (argument == "--locked") {
      locked = true;
    } else if (argument == "--stall-pages") {
      stallPages = true;
    } else if (argument.rfind(delayOption, 0) == 0) {
      if (!ParseDelay(argument.substr(delayOption.size()), pageDelay)) {
        std::fprintf(stderr, "nxpass-sim: %s wants milliseconds, up to 600000\n", argument.c_str());
        return 2;
      }
    } else {
      parameters.push_back(argument);
    }
  }
  const std::string logFile = WideToUtf8String(platform::EnvironmentVariable(u"NXPASS_SIM_LOG"));
  TheLog().SetFile(logFile);
  try {
    InitializeSecurity();
    const auto made = [](auto result, const char* what) {
      if (result.IsError()) {
        throw std::runtime_error(
            what + (": " + WideToUtf8String(platform::DescribeSystemError(result.Error()))));
      }
      return result.ReleaseValue();
    };
    const std::unique_ptr<platform::EventLoop> loop =
        made(platform::EventLoop::Create(), "making the main loop");
    const std::unique_ptr<platform::PeerLink> link =
        made(platform::PeerLink::Open(*loop, kHostTransportSystemID), "opening the link");
    RegisterTransportMessages();
    std::optional<THandlerBlocks> blocks(std::in_place, link->Objects());
    std::atomic<bool> ended{false};
    {
      Simulator simulator(
          *link, *blocks,
          credentialFile.empty() ? std::vector<Credential>{} : ReadCredentials(credentialFile),
          locked, stallPages, pageDelay);
      std::string started;
      for (const std::string& parameter : parameters) {
        if (!started.empty()) started.push_back(' ');
        started.append(parameter);
      }
      TheLog().Write("ready", {{"window", std::to_string(simulator.MainWindow())},
                               {"pid", std::to_string(platform::CurrentProcessId())},
                               {"parameters", started}});
      // Started without input of its own, it reads none and runs until its log file goes.
      std::thread commands;
      if (logFile.empty()) {
        commands = std::thread([&] {
          std::string line;
          while (std::getline(std::cin, line) && line != "quit") {
            try {
              simulator.Command(line);
            } catch (const std::exception& error) {
              TheLog().Write("error", {{"message", error.what()}});
            }
          }
          ended = true;
        });
      }
      bool hung = false;
      while (!ended) {
        if (simulator.Hung() != hung) {
          hung = !hung;
          TheLog().Write(hung ? "hung" : "resumed", {});
        }
        if (hung) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          continue;
        }
        loop->RunOnce(20);
        if (!logFile.empty() && !std::filesystem::exists(std::filesystem::path(logFile)))
          ended = true;
      }
      if (commands.joinable()) commands.join();
    }
    blocks.reset();
    FinalizeSecurity();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "nxpass-sim: %s\n", error.what());
    return 1;
  }
  return 0;
}
