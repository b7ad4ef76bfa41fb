/*
 * Reads the pairing credentials from the store's configuration and decides whether they are enough
 * to start the synchroniser.
 */
#include "cloud/stored_credentials.h"

#include "db/store.h"

namespace cloud {

Credentials StoredCredentials(db::LocalStore& store) {
  auto get = [&](std::string_view key) { return store.GetConfig(key).value_or(std::string()); };
  // The brace order follows the Credentials fields: EndpointID, TenantID, EventID, Token.
  return {get("endpoint_id"), get("tenant_id"), get("event_id"), get("token")};
}

bool IsPaired(const Credentials& c) { return !c.Token.empty() && !c.EndpointID.empty() && !c.EventID.empty(); }

}  // namespace cloud
