// The commands on the account: signing in and out, and the account and its custom dictionary as
// the service keeps them. Each makes its own client from the settings and token of the moment;
// all but sign_in block on the service.
#pragma once

#include "commands/args.hpp"

namespace orvane {
class App;
}

namespace orvane::commands {

// Opens the service's authorize page for a new pending sign-in. Main thread.
Answer sign_in(App& app, const CommandArgs& args);
// Signs out here whatever the service says. Never fails.
Answer sign_out(App& app, const CommandArgs& args);
// Null while signed out (nothing is sent); a 401 signs the user out and answers null too.
Answer get_account(App& app, const CommandArgs& args);
Answer set_history_sync(App& app, const CommandArgs& args);
Answer get_dictionary(App& app, const CommandArgs& args);
// The term and replacements go to the service exactly as the page sent them.
Answer add_dictionary_entry(App& app, const CommandArgs& args);
Answer update_dictionary_entry(App& app, const CommandArgs& args);
Answer delete_dictionary_entry(App& app, const CommandArgs& args);

}  // namespace orvane::commands
