/*
 * Builds the served policy by appending a script-src directive that lists 'self' and then each
 * hash, space-separated.
 */
#include "orvane/config/security.hpp"

namespace orvane::config {

std::string served_policy(std::string_view policy, std::span<const std::string> script_hashes) {
  std::string served(policy);
  served += "; script-src 'self'";
  for (const auto& hash : script_hashes) {
    served += ' ';
    served += hash;
  }
  return served;
}

}  // namespace orvane::config
