// What the command handlers need from whichever host carries the page (desktop window or
// browser bridge). Every member may be called from any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/json.h"

namespace vastmere {

class HostServices {
 public:
  virtual ~HostServices() = default;

  // Sends a named event with its payload to every page of the application.
  virtual void emit(std::string_view event, const Json& payload) = 0;
  // Sends one message on a channel the page created and passed as an argument.
  virtual void send_channel_message(std::string_view channel_id, const Json& message) = 0;
  // Maps the window labelled "main"; returns false when the host has no such window.
  virtual bool show_main_window(bool without_focus) = 0;
  // Ends the event loop; the process then exits with the code.
  virtual void exit_application(int code) = 0;
  // Schedules the system's context menu for a path at the pointer on the main window;
  // false when the host has no main window.
  virtual bool show_context_menu(const std::string& path) {
    (void)path;
    return false;
  }

  // Whether the page may write `path`: only a path the host's own save dialog returned in
  // this run, and each such answer allows one write. A host without a save dialog (the
  // browser's, whose exports are the browser's downloads) writes no file for the page.
  enum class SaveApproval { kApproved, kNotChosen, kNoSaveDialog };
  virtual SaveApproval approve_save(const std::string& path) {
    (void)path;
    return SaveApproval::kNoSaveDialog;
  }
};

}  // namespace vastmere
