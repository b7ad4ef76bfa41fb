#pragma once
// The pairing credentials as the store keeps them (configuration keys `token`, `endpoint_id`,
// `tenant_id`, `event_id`, written by pairing and by the token refresh).

#include "cloud/syncer.h"

namespace cloud {

// The four stored values; a key that cannot be read counts as empty.
Credentials StoredCredentials(db::LocalStore& store);
// A token, an endpoint id and an event id are all present (the tenant may be empty): the
// synchroniser can be started.
bool IsPaired(const Credentials& c);

}  // namespace cloud
