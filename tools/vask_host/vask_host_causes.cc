#include "vask_host/vask_host_causes.h"

#include <sqlite3.h>  // its constants only: SQLite comes with the loaded library

#include <cstring>
#include <mutex>
#include <utility>

#include "primary_code.h"
#include "terminal_text.h"
#include "vask/result_names.h"
#include "vask/vask.h"

namespace vaskhost {

namespace {

// SQLite's configuration call and the library's mapping of its codes,
// from the loaded library: the host is never linked with either.
using ConfigFn = int (*)(int, ...);
using LogFn = void (*)(void*, int, const char*);
using MapFn = int (*)(int);
using RefusalFn = int (*)(VaskRefusal*);
using OpenFn = int (*)(vaskSession**);
using CloseFn = int (*)(vaskSession*);

template <typename Function>
Function resolved(const Plugin& plugin, const char* name) {
  void* symbol = plugin.symbol(name);
  Function function = nullptr;
  static_assert(sizeof symbol == sizeof function, "function and data pointers differ in size");
  if (symbol != nullptr) std::memcpy(&function, &symbol, sizeof function);
  return function;
}

// The latest failure SQLite logged; SQLite may log from any thread.
struct Noted {
  std::mutex lock;
  bool any = false;
  int code = 0;
  std::string text;
};

Noted& noted() {
  static Noted instance;
  return instance;
}

void logged(void*, int code, const char* text) noexcept {
  // Notices and warnings are no failures.
  const int primary = vasktools::primaryCode(code);
  if (primary == SQLITE_NOTICE || primary == SQLITE_WARNING) return;
  Noted& n = noted();
  try {
    std::lock_guard<std::mutex> hold(n.lock);
    n.any = true;
    n.code = code;
    n.text = text != nullptr ? text : "";
  } catch (...) {
    // Out of memory: the cause goes unnamed.
  }
}

std::string named(int code) {
  const VaskiResultName* known = vaskiFindResultName(code);
  return known != nullptr ? std::string(known->name) + " (" + known->words + ")"
                          : "result code " + std::to_string(code);
}

// ": ITEM REASON" for what the super-user's latest open in this thread
// refused; empty when it refused nothing.
std::string refusal(const Plugin& plugin) {
  const auto last = resolved<RefusalFn>(plugin, "vaskLastRefusal");
  VaskRefusal refused{};
  if (last == nullptr || last(&refused) != VASK_OK || refused.item == nullptr) return "";
  return ": " + vasktools::terminalText(refused.item) + " " +
         vasktools::terminalText(refused.reason != nullptr ? refused.reason : "");
}

}  // namespace

bool Causes::watch(const Plugin& plugin) {
  plugin_ = &plugin;
  const auto config = resolved<ConfigFn>(plugin, "sqlite3_config");
  const LogFn sink = logged;
  return config != nullptr && config(SQLITE_CONFIG_LOG, sink, nullptr) == SQLITE_OK;
}

std::string Causes::take() {
  if (plugin_ == nullptr) return "";
  Noted& n = noted();
  bool any = false;
  int code = 0;
  std::string text;
  {
    std::lock_guard<std::mutex> hold(n.lock);
    any = std::exchange(n.any, false);
    code = n.code;
    text.swap(n.text);
  }
  if (any) {
    // vaskiSQLiteErrorMap(int), by its exported name.
    const auto map = resolved<MapFn>(*plugin_, "_Z19vaskiSQLiteErrorMapi");
    const std::string sqlite = "SQLite logged \"" + vasktools::terminalText(text) + "\"";
    return map != nullptr ? named(map(vasktools::primaryCode(code))) + ": " + sqlite
                          : sqlite + " (SQLite result " + std::to_string(code) + ")";
  }
  const std::string refused = refusal(*plugin_);
  return refused.empty() ? "" : named(VASK_ERR_ACCESS) + refused;
}

std::string Causes::sessionOpenNow() {
  if (plugin_ == nullptr) return "";
  // The open the commands make: it answers as theirs did, if nothing changed.
  const auto open = resolved<OpenFn>(*plugin_, "vaskOpenSession");
  const auto close = resolved<CloseFn>(*plugin_, "vaskCloseSession");
  if (open == nullptr || close == nullptr) return "";
  vaskSession* session = nullptr;
  const int rc = open(&session);
  if (rc == VASK_OK && session != nullptr) {
    close(session);
    return "";
  }
  forget();
  return named(rc) + (rc == VASK_ERR_ACCESS ? refusal(*plugin_) : "");
}

void Causes::forget() {
  Noted& n = noted();
  std::lock_guard<std::mutex> hold(n.lock);
  n.any = false;
  n.text.clear();
}

}  // namespace vaskhost
