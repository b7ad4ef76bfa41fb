/*
 * Registers a walk-up participant at the kiosk. SelfRegister holds the synchroniser's registration
 * mutex and checks pairing and the kiosk configuration read by ReadBehavior. A repeated request id
 * gets the participant it already created. Otherwise the form is normalised and checked through
 * Normalise and CheckMode, a duplicate is refused, and the participant is stored with the
 * normalised input as JSON before a sync is triggered. Refusals meant for the person at the kiosk
 * carry an HTTP status through MakeUserError.
 */
#include "cloud/self_registration.h"

#include <cctype>
#include <map>
#include <mutex>
#include <optional>

#include "common/json_out.h"
#include "common/json_read.h"
#include "common/random.h"
#include "common/text.h"
#include "db/normalize.h"
#include "db/store.h"

namespace cloud {
namespace {

// Counted in code points (RuneCount), not bytes.
constexpr size_t kMaxField = 120;  // characters of any one text

// What the kiosk configuration says about walk-up registration.
struct Behavior {
  bool allow = false;
  // The "category" entry is not a field mode: SelfRegister reads it as the default category.
  std::map<std::string, std::string> modes;  // field -> "required" / "optional" / "off"; also "category"
};

// nullopt when the configuration does not decode into the members read here.
std::optional<Behavior> ReadBehavior(const std::string& cfg) {
  // Any decode failure gives nullopt, which SelfRegister treats as registration turned off; a
  // missing behavior or self_register object only leaves the defaults.
  auto j = common::ParseJSON(cfg);
  if (!j) return std::nullopt;
  common::JsonFields root(*j);
  const nlohmann::json* behavior = root.Object("behavior");
  Behavior b;
  if (!root.ok()) return std::nullopt;
  if (behavior == nullptr) return b;
  common::JsonFields f(*behavior, "behavior");
  b.allow = f.Bool("allow_self_register");
  const nlohmann::json* modes = f.Object("self_register");
  if (!f.ok()) return std::nullopt;
  if (modes == nullptr) return b;
  common::JsonFields m(*modes, "behavior.self_register");
  // Every self_register member must be text; one of another type makes the whole configuration
  // unreadable.
  for (const auto& [k, v] : modes->items()) b.modes[k] = m.Text(k);
  if (!m.ok()) return std::nullopt;
  return b;
}

// The words of `s` joined by single blanks.
std::string JoinWords(std::string_view s) {
  // Runes that IsSpace accepts split words, and leading and trailing space is dropped: "  Ana
  // Maria " gives "Ana Maria".
  std::string out;
  bool gap = false;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t start = pos;
    char32_t r = common::DecodeRune(s, pos);
    if (common::IsSpace(r)) {
      gap = !out.empty();
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    out.append(s.substr(start, pos - start));
  }
  return out;
}

bool AText(unsigned char c) {
  // Bytes from 0x80 up are accepted, so UTF-8 letters pass as atext.
  if (c >= 0x80 || std::isalnum(c)) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) != std::string_view::npos;
}

// 1*atext *("." 1*atext)
bool DotAtom(std::string_view s) {
  // With no dot at either end, a dot is never the last character, so s[i + 1] below stays in
  // range.
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '.') {
      if (s[i + 1] == '.') return false;
    } else if (!AText(static_cast<unsigned char>(s[i]))) {
      return false;
    }
  }
  return true;
}

common::Status CheckMode(const Behavior& b, const char* field, const char* fallback, bool skip_email,
                         std::string& value) {
  // A blank configured mode keeps the fallback; any mode other than off and required acts as
  // optional and is checked only for length.
  std::string mode = fallback;
  if (auto it = b.modes.find(field); it != b.modes.end() && !common::TrimSpace(it->second).empty()) {
    mode = common::ToLower(common::TrimSpace(it->second));
  }
  if (mode == "off") {
    // An off field is dropped even when sent, so it is neither checked below nor stored.
    value.clear();
    return {};
  }
  if (mode == "required" && value.empty() && !(skip_email && std::string_view(field) == "email")) {
    return common::Fail(MakeUserError(400, "Preencha todos os campos obrigatórios."));
  }
  if (common::RuneCount(value) > kMaxField) return common::Fail(MakeUserError(400, "Confira os dados informados."));
  return {};
}

// The input normalised and checked against the configuration.
common::Status Normalise(const Behavior& b, SelfRegisterInput& in) {
  in.name = JoinWords(in.name);
  in.city = JoinWords(in.city);
  in.email = common::ToLower(common::TrimSpace(in.email));
  in.phone = db::digitsOnly(in.phone);
  in.document = db::digitsOnly(in.document);
  in.company = std::string(common::TrimSpace(in.company));
  in.job_title = std::string(common::TrimSpace(in.job_title));

  size_t chars = common::RuneCount(in.name);
  // After JoinWords the name needs 3 to 120 characters and at least two words: "Ana" fails, "Ana
  // Li" passes.
  if (chars < 3 || chars > kMaxField || in.name.find(' ') == std::string::npos) {
    return common::Fail(MakeUserError(400, "Digite seu nome e sobrenome."));
  }
  struct Field {
    const char* name;
    const char* fallback;
    std::string* value;
  };
  // Defaults when the configuration names no mode: e-mail required, company optional, the rest
  // off.
  for (const Field& f : {Field{"email", "required", &in.email}, Field{"phone", "off", &in.phone},
                         Field{"document", "off", &in.document}, Field{"company", "optional", &in.company},
                         Field{"job_title", "off", &in.job_title}, Field{"city", "off", &in.city}}) {
    if (auto st = CheckMode(b, f.name, f.fallback, in.skip_email, *f.value); !st) return st;
  }
  if (!in.email.empty() && !RegistrationEmail(in.email)) return common::Fail(MakeUserError(400, "Confira o e-mail."));
  // Phone and CPF are digits only by now, so a phone needs 10 to 13 digits.
  if (!in.phone.empty() && (in.phone.size() < 10 || in.phone.size() > 13)) {
    return common::Fail(MakeUserError(400, "Confira o telefone com DDD."));
  }
  if (!in.document.empty() && !RegistrationCPF(in.document)) return common::Fail(MakeUserError(400, "Confira o CPF."));
  return {};
}

// The UUID `s` in lower case (8-4-4-4-12 hexadecimal digits), or "" when it is not one.
std::string CanonicalUUID(std::string_view s) {
  // Either case is accepted and lower-cased, so the same request id sent in another case maps to
  // the same client id.
  if (s.size() != 36) return "";
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return "";
    } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return "";
    }
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// Drops the dashes and upper-cases, giving 32 hex digits.
std::string UpperHex(std::string uuid) {
  std::string out;
  for (char c : uuid) {
    if (c != '-') out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

}  // namespace

common::Error MakeUserError(int status, std::string msg) {
  // The copy is needed because msg is moved into the UserError; both carry the same text.
  std::string text = msg;
  return common::Error::Typed(std::move(text), UserError{status, std::move(msg)});
}

nlohmann::ordered_json SelfRegisterInputJSON(const SelfRegisterInput& in) {
  nlohmann::ordered_json j;
  // Empty texts are left out; name is always written, skip_email only when true, and request_id
  // never.
  auto put = [&j](const char* key, const std::string& v) {
    if (!v.empty()) j[key] = v;
  };
  put("client_id", in.client_id);
  put("event_id", in.event_id);
  put("qr_code", in.qr_code);
  j["name"] = in.name;
  put("email", in.email);
  put("phone", in.phone);
  put("company", in.company);
  put("job_title", in.job_title);
  put("city", in.city);
  put("document", in.document);
  if (in.skip_email) j["skip_email"] = true;
  put("category", in.category);
  return j;
}

common::Result<SelfRegisterInput> SelfRegisterInputFromJSON(const nlohmann::json& j) {
  if (!j.is_object()) return common::Fail(MakeUserError(400, "Confira os dados informados."));
  SelfRegisterInput in;
  common::JsonFields f(j);
  in.client_id = f.Text("client_id");
  in.event_id = f.Text("event_id");
  in.qr_code = f.Text("qr_code");
  in.name = f.Text("name");
  in.email = f.Text("email");
  in.phone = f.Text("phone");
  in.company = f.Text("company");
  in.job_title = f.Text("job_title");
  in.city = f.Text("city");
  in.document = f.Text("document");
  in.skip_email = f.Bool("skip_email");
  in.category = f.Text("category");
  in.request_id = f.Text("request_id");
  // Any member of the wrong type gets the same generic 400 refusal as a body that is not an
  // object.
  if (!f.ok()) return common::Fail(MakeUserError(400, "Confira os dados informados."));
  return in;
}

std::string RegistrationCategory(std::string_view s) {
  // Matched trimmed and case-insensitively against RegistrationCategories, returning that list's
  // own spelling, or "" when none matches.
  std::string want = common::ToLower(common::TrimSpace(s));
  for (const auto& c : RegistrationCategories) {
    if (common::ToLower(c) == want) return c;
  }
  return "";
}

// Eleven digits, not all the same, whose two check digits match. For 111.444.777-35, the first
// nine weighted 10 down to 2 sum to 162, and 1620 mod 11 is 3. All ten weighted 11 down to 2 sum
// to 204, and 2040 mod 11 is 5.
bool RegistrationCPF(std::string_view s) {
  if (s.size() != 11) return false;
  bool same = true;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    same = same && c == s[0];
  }
  if (same) return false;
  for (int n : {9, 10}) {
    int sum = 0;
    for (int i = 0; i < n; ++i) sum += (s[i] - '0') * (n + 1 - i);
    int check = (sum * 10) % 11;
    if (check == 10) check = 0;
    if (check != s[n] - '0') return false;
  }
  return true;
}

bool RegistrationEmail(std::string_view s) {
  auto at = s.find('@');
  // The text is split at the first '@', so a second one lands in the domain and fails DotAtom; the
  // '.' may be on either side.
  if (at == std::string_view::npos || s.find('.') == std::string_view::npos) return false;
  return DotAtom(s.substr(0, at)) && DotAtom(s.substr(at + 1));
}

common::Result<db::ParticipantRecord> SelfRegister(Syncer& syncer, SelfRegisterInput in) {
  // Held through the lookup, the duplicate check and the insert, so two callers taking this mutex
  // cannot interleave between them.
  std::lock_guard lock(syncer.registration_mutex());
  Credentials c = syncer.CurrentCreds();
  if (c.Token.empty() || c.EventID.empty()) return common::Fail("Este totem ainda não está conectado a um evento.");
  db::LocalStore& store = syncer.store();
  auto cfg = store.GetConfig("kiosk_config");
  if (!cfg) return std::unexpected(cfg.error());
  auto behavior = ReadBehavior(*cfg);
  if (!behavior || !behavior->allow) {
    return common::Fail(MakeUserError(403, "Este totem não faz cadastro. Procure a recepção."));
  }
  // A try of a form already registered (its answer was lost on the way) gets that registration:
  // looked up before the duplicate check, which the first try's own e-mail would fail.
  const std::string request = CanonicalUUID(in.request_id);
  // Without a valid request id a fresh UUID is used, so a retried form is not recognised.
  in.client_id = "offline-" + (request.empty() ? common::NewUUID() : request);
  if (!request.empty()) {
    auto first = store.RegistrationParticipant(c.EventID, in.client_id);
    if (!first) return std::unexpected(first.error());
    // The earlier participant is returned as stored, without checking the form again.
    if (*first) return std::move(**first);
  }
  if (auto st = Normalise(*behavior, in); !st) return std::unexpected(st.error());

  auto exists = store.RegistrationExists(c.EventID, in.email, in.document);
  if (!exists) return std::unexpected(exists.error());
  if (*exists) {
    return common::Fail(MakeUserError(
        409, "Você já tem cadastro neste evento. Use o QR Code, digite seu CPF ou procure a recepção."));
  }

  in.event_id = c.EventID;
  // QL-OFF- plus 32 upper-case hex digits from a fresh UUID.
  in.qr_code = "QL-OFF-" + UpperHex(common::NewUUID());

  db::ParticipantRecord p;
  p.ID = in.client_id;
  p.EventID = in.event_id;
  p.Name = in.name;
  p.Email = in.email;
  p.Phone = in.phone;
  p.Document = in.document;
  p.Company = in.company;
  p.JobTitle = in.job_title;
  p.QRCode = in.qr_code;
  // Category order: the sent one if it names a listed category, then the configured "category"
  // entry, then Participante.
  p.Category = RegistrationCategory(in.category);
  if (p.Category.empty()) p.Category = std::string(common::TrimSpace(behavior->modes["category"]));
  if (p.Category.empty()) p.Category = "Participante";
  nlohmann::json custom = nlohmann::json::object();
  // The phone is also kept in the custom fields under Telefone, and the participant record keeps
  // the city only there.
  if (!in.phone.empty()) custom["Telefone"] = in.phone;
  if (!in.city.empty()) custom["city"] = in.city;
  p.CustomFields = common::EncodeJSON(custom);
  // The payload holds the normalised input, with the event id, QR code and client id set above.
  std::string payload = common::EncodeJSON(SelfRegisterInputJSON(in));
  if (auto st = store.CreateRegistration(p, c.EndpointID, payload); !st) return std::unexpected(st.error());
  syncer.Trigger();
  return p;
}

}  // namespace cloud
