/*
 * Turns each account command into one call on a fresh client built from the current state, and
 * turns the service's value or error into the page's answer text. Only get_account treats an
 * expired sign-in specially; every other failure is passed on as its message.
 */
#include "commands/account.hpp"

#include "app/app.hpp"
#include "app/state.hpp"
#include "auth/sign_in.hpp"
#include "auth/token.hpp"
#include "commands/arguments.hpp"
#include "orvane/api/client.hpp"

namespace orvane::commands {

namespace {

// The client is built per call, so a command sees the settings and token held at the moment it
// runs.
api::ApiClient client_of(App& app) {
  return state::api_client_from_state(app.state());
}

template <class T>
Answer answer_from_api(const std::expected<T, api::ApiError>& result,
                       std::string (*write)(const T&)) {
  // Any service failure becomes only its message text.
  if (!result) return std::unexpected(result.error().message());
  return write(*result);
}

}  // namespace

Answer sign_in(App& app, const CommandArgs&) {
  if (auto started = auth::start_sign_in(app); !started) return std::unexpected(started.error());
  return no_result();
}

Answer sign_out(App& app, const CommandArgs&) {
  auth::sign_out(app);
  return no_result();
}

Answer get_account(App& app, const CommandArgs&) {
  const api::ApiClient client = client_of(app);
  // While signed out, this answers null without calling the service.
  if (!client.has_token()) return no_result();
  auto account = client.fetch_account();
  // Passing the same client lets forget_refused_token keep a token that a newer sign-in stored
  // while this request was out.
  if (!account && account.error().kind() == api::ApiError::Kind::SignInExpired) {
    auth::forget_refused_token(app, client);
    return no_result();
  }
  // Every other error, and a success, go through answer_from_api.
  return answer_from_api(account, api::serialize_account);
}

Answer set_history_sync(App& app, const CommandArgs& args) {
  auto enabled = read_enabled(args);
  if (!enabled) return std::unexpected(enabled.error());
  return answer_from_api(client_of(app).update_history_sync(*enabled), api::serialize_account);
}

Answer get_dictionary(App& app, const CommandArgs&) {
  return answer_from_api(client_of(app).fetch_dictionary(), api::serialize_dictionary);
}

Answer add_dictionary_entry(App& app, const CommandArgs& args) {
  auto entry = read_new_entry(args);
  if (!entry) return std::unexpected(entry.error());
  return answer_from_api(client_of(app).create_dictionary_entry(entry->term, entry->replacements),
                         api::serialize_dictionary_entry);
}

Answer update_dictionary_entry(App& app, const CommandArgs& args) {
  auto edit = read_entry_edit(args);
  if (!edit) return std::unexpected(edit.error());
  return answer_from_api(
      client_of(app).edit_dictionary_entry(edit->id, edit->entry.term, edit->entry.replacements),
      api::serialize_dictionary_entry);
}

Answer delete_dictionary_entry(App& app, const CommandArgs& args) {
  auto id = read_entry_id(args);
  if (!id) return std::unexpected(id.error());
  // A success has no value to serialize, so it answers null.
  if (auto removed = client_of(app).remove_dictionary_entry(*id); !removed) {
    return std::unexpected(removed.error().message());
  }
  return no_result();
}

}  // namespace orvane::commands
