/*
 * Dispatches a page's command call by name to its body, either inline on the main thread or as a
 * blocking task on the runtime. The body's answer, or any exception it throws, is turned into one
 * reply. The static table is both what dispatch_command searches and what command_table exposes.
 */
#include "commands/dispatch.hpp"

#include <algorithm>
#include <array>
#include <exception>

#include "app/app.hpp"
#include "commands/account.hpp"
#include "commands/local.hpp"
#include "commands/update.hpp"
#include "orvane/log.hpp"

namespace orvane::commands {

namespace {

// Names are searched linearly in this order, so a duplicate name would never be reached after its
// first entry.
constexpr auto COMMANDS = std::to_array<Command>({
    {"get_settings", RunsOn::Main, get_settings},
    {"save_settings", RunsOn::Main, save_settings},
    {"list_microphones", RunsOn::Main, list_microphones},
    {"set_hotkey_paused", RunsOn::Main, set_hotkey_paused},
    {"get_account", RunsOn::Runtime, get_account},
    {"sign_in", RunsOn::Main, sign_in},
    {"sign_out", RunsOn::Runtime, sign_out},
    {"set_history_sync", RunsOn::Runtime, set_history_sync},
    {"open_billing", RunsOn::Main, open_billing},
    {"open_transcription_settings", RunsOn::Main, open_transcription_settings},
    {"get_dictionary", RunsOn::Runtime, get_dictionary},
    {"add_dictionary_entry", RunsOn::Runtime, add_dictionary_entry},
    {"update_dictionary_entry", RunsOn::Runtime, update_dictionary_entry},
    {"delete_dictionary_entry", RunsOn::Runtime, delete_dictionary_entry},
    {"list_history", RunsOn::Main, list_history},
    {"delete_history_entry", RunsOn::Main, delete_history_entry},
    {"clear_history", RunsOn::Main, clear_history},
    {"get_stats", RunsOn::Main, get_stats},
    {"app_version", RunsOn::Main, app_version},
    {"get_update_status", RunsOn::Main, get_update_status},
    {"check_for_update", RunsOn::Runtime, check_for_update},
    {"install_update", RunsOn::Runtime, install_update},
});

// A body that throws answers like the page host does for a handler that throws.
void run(App& app, const Command& command, const CommandArgs& args, platform::CommandReply& reply) {
  Answer answer;
  try {
    // An exception's text goes only to the log; the page gets the generic "command X failed".
    answer = command.body(app, args);
  } catch (const std::exception& e) {
    log::get("orvane_lib::commands")->error("command {} failed: {}", command.name, e.what());
    answer = std::unexpected(fmt::format("command {} failed", command.name));
  } catch (...) {
    log::get("orvane_lib::commands")->error("command {} failed", command.name);
    answer = std::unexpected(fmt::format("command {} failed", command.name));
  }
  // Exactly one of ok_json or error is called per run.
  if (answer) {
    reply.ok_json(*answer);
  } else {
    reply.error(answer.error());
  }
}

}  // namespace

std::span<const Command> command_table() {
  return COMMANDS;
}

bool dispatch_command(App& app, platform::CommandCall& call) {
  // The whole name is compared exactly, case included.
  const auto found = std::ranges::find(COMMANDS, call.name, &Command::name);
  if (found == COMMANDS.end()) return false;
  const Command& command = *found;
  // The call's args are moved out, so the call holds none afterwards. CommandArgs keeps the
  // table's name, which lives as long as the program.
  CommandArgs args(command.name, std::move(call.args));
  if (command.runs_on == RunsOn::Main) {
    // Main commands are answered before dispatch_command returns.
    run(app, command, args, call.reply);
  } else {
    // Every runtime command calls the service: it waits on the network, never on a worker.
    app.platform().runtime->spawn_blocking(
        [&app, &command, args = std::move(args), reply = std::move(call.reply)]() mutable {
          // command points into the static table, so capturing it by reference stays valid after
          // the call. args and the reply are moved into the task, which is mutable so that reply
          // can be answered from inside it.
          run(app, command, args, reply);
        });
  }
  // This is true also for Runtime commands whose answer is still to come.
  return true;
}

}  // namespace orvane::commands
