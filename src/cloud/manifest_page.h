#pragma once
// Readers of the cloud's manifest page, kiosk-map and walk-up registration answers (simdjson).
//
// Members that are compared byte for byte with what the store holds (`kiosk_config`,
// `custom_fields`, the map's `data`) are kept exactly as the cloud wrote them: the bytes of the
// value, without the white space around it. Everything else is decoded. An answer is refused when
// it is not valid JSON or when a member named here has the wrong type (JSON null counts as absent);
// unknown members are ignored.
//
// `ManifestPageReader` owns the parser buffers and reuses them page after page, so a pull holds at
// most one page in memory. Owner: one pull at a time. Thread-safety: none (one reader per thread).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace cloud {

struct ManifestParticipant {
  std::string id;
  std::string event_id;
  std::string name;
  std::string document;
  std::string email;
  std::string phone;
  std::string category;
  std::string qr_code;
  std::string company;
  std::string job_title;
  std::string custom_fields;  // raw JSON as received; empty when absent
  int64_t checked_in = 0;     // 1 means checked in
  std::string checkin_at;
  std::vector<std::string> aliases;
};

struct ManifestTemplate {
  std::string category;
  std::string zpl;
};

// The manifest answer with its `data` members flattened.
struct ManifestPage {
  bool success = false;
  std::string error;
  std::string event_name;
  std::string event_location;
  std::string kiosk_config;  // raw JSON as received; empty when absent
  std::string zpl_template;
  std::vector<ManifestTemplate> templates;
  std::vector<ManifestParticipant> participants;
  bool has_more = false;
  std::string cursor_ts;
  std::string cursor_id;
  std::string server_time;
  std::vector<std::string> deleted;
  std::string deleted_cursor;
  bool full_resync = false;
};

// {success, error, data} with `data` kept raw (empty when absent).
struct RawEnvelope {
  bool success = false;
  std::string error;
  std::string data;
};

// {success, error, data} where `data` is one participant (the walk-up registration's answer).
struct ParticipantAnswer {
  bool success = false;
  std::string error;
  ManifestParticipant data;
  std::string client_id;  // data.client_id: the kiosk's own id for the registration
};

class ManifestPageReader {
 public:
  ManifestPageReader();
  ~ManifestPageReader();
  ManifestPageReader(const ManifestPageReader&) = delete;
  ManifestPageReader& operator=(const ManifestPageReader&) = delete;

  // Decodes one manifest answer; the error says where the document went wrong.
  common::Result<ManifestPage> Read(std::string_view body);
  // Decodes an answer of the form {success, error, data} keeping `data` raw.
  common::Result<RawEnvelope> ReadEnvelope(std::string_view body);
  // Decodes an answer whose `data` is one participant, `custom_fields` kept raw.
  common::Result<ParticipantAnswer> ReadParticipantAnswer(std::string_view body);

 private:
  struct Parsers;
  std::unique_ptr<Parsers> p_;
};

// Whether `text` is one complete, valid JSON value nested at most `common::kMaxJsonDepth` deep.
bool IsValidJSON(std::string_view text);

}  // namespace cloud
