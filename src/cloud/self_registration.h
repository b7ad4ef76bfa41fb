#pragma once
// Walk-up self-registration at the kiosk, done offline.
//
// The input is checked against the kiosk configuration's `behavior` (`allow_self_register` and
// the `self_register` field modes), stored as a temporary participant with an offline id
// ("offline-<uuid>") and QR code ("QL-OFF-<hex>") together with the registration payload that the
// synchroniser uploads later, unchanged. The person can check in at once with the offline QR code;
// it keeps working after the cloud confirms the registration (the store moves the participant to
// the cloud's id and keeps the offline code as an alias). Nothing is sent to the cloud here.
//
// Refusals the person can act on are `UserError`s (found with `common::As<UserError>`) with the
// HTTP status the local API answers with; store and encoding failures and the not-paired error are
// plain errors.
//
// Thread-safety: `SelfRegister` holds the synchroniser's registration mutex from start to end, so
// the duplicate check and the insertion of two registrations never interleave.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/syncer.h"
#include "db/records.h"

namespace cloud {

struct SelfRegisterInput {
  std::string client_id;
  std::string event_id;
  std::string qr_code;
  std::string name;
  std::string email;
  std::string phone;
  std::string company;
  std::string job_title;
  std::string city;
  std::string document;
  bool skip_email = false;  // the person declined to give an e-mail address
  std::string category;     // kept as the kiosk sent it
  // The kiosk page's id of one filled form (a UUID), the same on every try of it; never sent to
  // the cloud. The registration's `client_id` is made from it, so a repeated id finds the first.
  std::string request_id;
};
// JSON in the order client_id, event_id, qr_code, name, email, phone, company, job_title, city,
// document, skip_email, category; empty texts (but `name`) and a false `skip_email` omitted.
nlohmann::ordered_json SelfRegisterInputJSON(const SelfRegisterInput& in);
// Reads the kiosk page's post (with `request_id`); texts that are not texts are refused ("Confira os
// dados informados.").
common::Result<SelfRegisterInput> SelfRegisterInputFromJSON(const nlohmann::json& j);

struct UserError {
  int Status = 400;  // 400, 403 or 409
  std::string Msg;   // shown to the person; also the error's text
};
common::Error MakeUserError(int status, std::string msg);

inline const std::vector<std::string> RegistrationCategories = {"Participante", "Palestrante", "Autoridade",
                                                                "Organização", "Imprensa"};
// The list entry equal to the trimmed `s` ignoring letter case, or "".
std::string RegistrationCategory(std::string_view s);
// Whether `s` is a valid CPF: 11 digits, not all equal, both check digits right.
bool RegistrationCPF(std::string_view s);
// Whether `s` is one bare e-mail address (no display name, no angle brackets) containing a ".".
bool RegistrationEmail(std::string_view s);

// A `request_id` already registered for the event answers with that registration's participant,
// before any other check, and stores nothing; one that is not a UUID is ignored.
common::Result<db::ParticipantRecord> SelfRegister(Syncer& syncer, SelfRegisterInput in);

}  // namespace cloud
