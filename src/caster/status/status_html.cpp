/*
 * Builds the status page as one string from a StatusView, without touching the caster's live
 * state. renderHtml joins the sections in page order, and each section function returns finished
 * markup or, where the feature is unused, an empty string. Text taken from the view goes through
 * htmlEscape before it is put in a cell, because the cells also receive ready markup such as
 * coloured spans. A new column therefore has to escape its own text.
 */
#include "caster/status/status_render.h"

#include "caster/status/status_html_parts.h"

namespace corvanel {
namespace {

using namespace html;

// Seconds the page waits before it loads itself again.
constexpr int kRefreshSeconds = 5;

// The classes none, bad and ok are the ones the sections below write into their markup, so a
// rename here has to be made there too.
const char* const kStyle =
    "body{font-family:system-ui,sans-serif;margin:0.8em;color:#222;background:#fafafa}"
    "h1{font-size:1.3em;margin:0 0 .3em}h2{font-size:1.1em;margin:1.2em 0 .3em}"
    "table{border-collapse:collapse;margin-bottom:.5em;max-width:100%}"
    "th,td{border:1px solid #ccc;padding:.2em .5em;text-align:left;vertical-align:top;"
    "word-break:break-word}"
    "th{background:#eee;font-weight:600;white-space:nowrap}td.n{text-align:right;font-variant-numeric:tabular-nums}"
    ".none{color:#777;font-style:italic}.bad{color:#b00}.ok{color:#070}";

// What the queue of complete logins holds, and the most it may hold.
std::string loginQueueText(const LoginQueueView& queue) {
  // The division below rounds down to whole KiB: 100 logins of 1000 bytes are 100000 bytes, shown
  // as 97 KiB.
  const std::uint64_t most = queue.mostPerSide * queue.bytesEach;
  return std::to_string(queue.waiting) + " (at most " + std::to_string(queue.mostPerSide) +
         " a side, " + std::to_string(most / 1024) + " KiB each side, " +
         std::to_string(queue.bytesEach) + " bytes a login)";
}

std::string casterSection(const StatusView& view) {
  std::string limits;
  for (const auto& [name, value] : view.limits) {
    // A comma goes in only once something is there, so the list neither starts nor ends with one.
    // Names are escaped as they are added, values are numbers and need no escaping.
    if (!limits.empty()) limits += ", ";
    limits += htmlEscape(name) + " " + std::to_string(value);
  }
  std::string ports = "source " + std::to_string(view.sourcePort) + ", rovers " +
                      std::to_string(view.clientPort);
  // Port 0 stands for no TLS listener on that side and is left out. The status port is always
  // shown, with its TLS state as a suffix because it has one port either way.
  if (view.tlsSourcePort != 0) ports += ", TLS source " + std::to_string(view.tlsSourcePort);
  if (view.tlsClientPort != 0) ports += ", TLS rovers " + std::to_string(view.tlsClientPort);
  ports += ", status " + std::to_string(view.statusPort) + (view.statusTls ? " (TLS)" : "");
  return "<h2>Caster</h2>" + Rows()
                                 .text("Version", view.version)
                                 .text("Started", view.started)
                                 .row("Uptime", seconds(view.uptimeSeconds))
                                 .row("Ports", ports)
                                 .row("Limits", limits)
                                 .row("Logins waiting", loginQueueText(view.loginQueue))
                                 .done();
}

std::string recordingSection(const StatusView& view) {
  // Recording switched off leaves out the whole section, while recording with nothing written yet
  // keeps the heading and says so.
  if (!view.recording) return std::string();
  std::string out = "<h2>Recording</h2>";
  if (view.recordings.empty()) return out + noneText("Nothing recorded yet.");
  out += "<table>" + header({"Mountpoint", "File", "Written", "Lost", "Last error"});
  for (const RecordingView& recording : view.recordings) {
    std::string error = "<span class=\"none\">none</span>";
    // An error text outlives the failure it names. While the recording is failing it is shown in
    // red; afterwards it turns grey and gains "(past)", so an old error is not taken for a current
    // one.
    if (!recording.lastError.empty())
      error = "<span class=\"" + std::string(recording.failing ? "bad" : "none") + "\">" +
              htmlEscape(recording.lastError) + (recording.failing ? "" : " (past)") +
              "</span>";
    // The file name may be empty before the first file is opened, hence "none yet". Lost bytes are
    // red as soon as the count is not 0, and green at 0.
    out += "<tr>" + cell(htmlEscape(recording.mountpoint)) +
           cell(recording.currentFile.empty() ? "<span class=\"none\">none yet</span>"
                                              : htmlEscape(recording.currentFile)) +
           cell(std::to_string(recording.bytesWritten) + " B", true) +
           cell("<span class=\"" + std::string(recording.bytesLost ? "bad" : "ok") + "\">" +
                    std::to_string(recording.bytesLost) + " B</span>",
                true) +
           cell(error) + "</tr>";
  }
  return out + "</table>";
}

std::string dropsSection(const StatusView& view) {
  std::string out = "<h2>Recent rover drops (UTC, newest first)</h2>";
  if (view.drops.empty()) return out + noneText("None.");
  out += "<table>" + header({"Time", "User", "Address", "Mountpoint", "Reason"});
  // Walked backwards because the view holds the oldest drop first and the heading promises the
  // newest first.
  for (auto it = view.drops.rbegin(); it != view.drops.rend(); ++it) {
    out += "<tr>" + cell(htmlEscape(it->time)) + cell(htmlEscape(it->user)) +
           cell(htmlEscape(it->address)) + cell(htmlEscape(it->mountpoint)) +
           cell(htmlEscape(it->reason)) + "</tr>";
  }
  return out + "</table>";
}

std::string accountsSection(const StatusView& view) {
  // Without accounts the section vanishes altogether, unlike the drops, failures and events, which
  // keep their heading and say "None."
  if (view.accounts.empty()) return std::string();
  std::string out =
      "<h2>Accounts</h2><table>" + header({"User", "Rovers", "Last seen", "Expires"});
  for (const AccountView& account : view.accounts) {
    // An open connection wins over the last-seen time: an account with 2 rovers shows "now" even
    // if an earlier time is recorded. With neither, it has not been seen since the start.
    std::string seen = account.connections > 0 ? std::string("<span class=\"ok\">now</span>")
                       : account.lastSeen.empty()
                           ? std::string("<span class=\"none\">not since the start</span>")
                           : htmlEscape(account.lastSeen);
    // Disabled is tested first, so a disabled account with an expiry date shows only "disabled".
    // The date is worded "end of" because the account still works on that day.
    const std::string expires =
        account.disabled ? std::string("<span class=\"bad\">disabled</span>")
        : account.expires.empty() ? std::string("<span class=\"none\">never</span>")
                                  : "end of " + htmlEscape(account.expires) + " UTC";
    out += "<tr>" + cell(htmlEscape(account.user)) +
           cell(std::to_string(account.connections), true) + cell(seen) + cell(expires) +
           "</tr>";
  }
  return out + "</table>";
}

std::string failuresSection(const StatusView& view) {
  std::string out = "<h2>Failed logins</h2>";
  if (view.failedLogins.empty()) return out + "<p class=\"none\">None.</p>";
  out += "<table>" + header({"Side", "Reason", "Count"});
  // Rows keep the order of the view; these are running counts for each side and reason, with no
  // time to sort by.
  for (const FailedLoginView& failed : view.failedLogins) {
    out += "<tr>" + cell(htmlEscape(failed.side)) + cell(htmlEscape(failed.reason)) +
           cell(std::to_string(failed.count), true) + "</tr>";
  }
  return out + "</table>";
}

std::string eventsSection(const StatusView& view) {
  std::string out = "<h2>Events (UTC, newest first)</h2>";
  if (view.events.empty()) return out + "<p class=\"none\">None.</p>";
  out += "<table>" + header({"Time", "Event"});
  // Backwards for the same reason as the drops: events are stored oldest first.
  for (auto it = view.events.rbegin(); it != view.events.rend(); ++it)
    out += "<tr>" + cell(htmlEscape(it->time)) + cell(htmlEscape(it->text)) + "</tr>";
  return out + "</table>";
}

}  // namespace

// The page reloads itself through the refresh tag, so it needs no script. With declared
// mountpoints it shows an overview, all rovers and then a section for each mountpoint; otherwise
// there is a single source, with the waiting rovers placed inside its section and the connected
// ones after it. The sections that follow are the same in both cases. The style goes in unescaped,
// being a constant of this page, while the version is escaped.
std::string renderHtml(const StatusView& view) {
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
         "<meta http-equiv=\"refresh\" content=\"" +
         std::to_string(kRefreshSeconds) +
         "\"><title>Corvanel status</title><style>" + kStyle +
         "</style></head><body><h1>Corvanel " + htmlEscape(view.version) + "</h1>" +
         casterSection(view) +
         (view.declaredMounts()
              ? overviewSection(view) + allRoversSection(view) + mountSections(view)
              : sourceSection(view.source, waitingSection(view, std::string())) +
                    roversSection(view)) +
         recordingSection(view) + dropsSection(view) + accountsSection(view) + failuresSection(view) +
         eventsSection(view) + "</body></html>\n";
}

}  // namespace corvanel
