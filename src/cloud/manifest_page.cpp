/*
 * Decodes the cloud's JSON answers in two passes over one padded copy of the body. `Parsers::Load`
 * first validates the whole document with simdjson's DOM parser, and then the on-demand parser
 * walks the same buffer member by member. `Reader` turns each value into a field, or keeps its raw
 * bytes, and records the first failure together with its path. `ReadAnswer` reads the {success,
 * error, data} envelope and passes `data` to a callback for each kind of answer. Unknown members
 * are skipped, and any failure discards the whole answer.
 */
#include "cloud/manifest_page.h"

#include <simdjson.h>

#include <fmt/format.h>

#include "common/json_read.h"

namespace cloud {
namespace {

namespace od = simdjson::ondemand;
using simdjson::error_code;
using simdjson::SUCCESS;

// The failure of one member, remembered with its path for the error text.
struct Failure {
  // SUCCESS means nothing has failed yet. An empty `where` marks a failure outside any member,
  // which `DecodeError` reports as malformed JSON.
  error_code code = SUCCESS;
  std::string where;
};

// Reads one member value into the destination type; JSON null leaves the destination as it is.
class Reader {
 public:
  Failure failure;

  // Only the first failure is kept, so the callers unwinding after it cannot overwrite its path.
  // It always returns false, so callers can write `return Fail(...)`.
  bool Fail(error_code code, std::string_view where) {
    if (failure.code == SUCCESS) {
      failure.code = code;
      failure.where = std::string(where);
    }
    return false;
  }

  // True when the value is null (already consumed).
  static bool Null(od::value& v) {
    // An error from `is_null` counts as "not null", which leaves the decision to the typed read
    // that follows.
    auto n = v.is_null();
    return !n.error() && n.value_unsafe();
  }

  bool Text(od::value v, std::string& out, std::string_view where) {
    // Null returns before `out` is touched, so a null member keeps the default value, for example
    // "" for a null `event_name`.
    if (Null(v)) return true;
    std::string_view s;
    if (auto e = v.get_string().get(s)) return Fail(e, where);
    out.assign(s);
    return true;
  }
  bool Bool(od::value v, bool& out, std::string_view where) {
    if (Null(v)) return true;
    if (auto e = v.get_bool().get(out)) return Fail(e, where);
    return true;
  }
  bool Int(od::value v, int64_t& out, std::string_view where) {
    if (Null(v)) return true;
    if (auto e = v.get_int64().get(out)) return Fail(e, where);
    return true;
  }
  // A null element goes through `Text` as null and leaves `s` empty, so ["A",null] becomes
  // {"A",""}. Every element reports the list's own path.
  bool TextList(od::value v, std::vector<std::string>& out, std::string_view where) {
    return Elements(v, where, [&](od::value iv) {
      std::string s;
      if (!Text(iv, s, where)) return false;
      out.push_back(std::move(s));
      return true;
    });
  }
  // The value's own bytes, without surrounding white space. The document was validated as a
  // whole beforehand, so skipping over a nested value here cannot hide a syntax error.
  bool Raw(od::value v, std::string& out, std::string_view where) {
    // Unlike the typed reads, there is no null check here: null is kept as the text "null", and a
    // string keeps its quotes, so "txt" becomes "\"txt\"".
    od::json_type type;
    if (auto e = v.type().get(type)) return Fail(e, where);
    std::string_view raw;
    if (type == od::json_type::object) {
      od::object o;
      if (auto e = v.get_object().get(o)) return Fail(e, where);
      if (auto e = o.raw_json().get(raw)) return Fail(e, where);
    } else if (type == od::json_type::array) {
      od::array a;
      if (auto e = v.get_array().get(a)) return Fail(e, where);
      if (auto e = a.raw_json().get(raw)) return Fail(e, where);
    } else {
      raw = v.raw_json_token();
    }
    // simdjson's views run up to the next token: drop the JSON white space after the value.
    while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\n' || raw.back() == '\r')) {
      raw.remove_suffix(1);
    }
    out.assign(raw);
    return true;
  }

  // Calls `member(key, value)` for every member of an object value; null is an empty object.
  template <class F>
  bool Members(od::value v, std::string_view where, F&& member) {
    // A null object calls `member` for nothing and succeeds.
    if (Null(v)) return true;
    od::object obj;
    if (auto e = v.get_object().get(obj)) return Fail(e, where);
    return Members(obj, where, member);
  }
  template <class F>
  bool Members(od::object obj, std::string_view where, F&& member) {
    // Fields arrive in document order. When a key repeats, a scalar or raw member keeps the last
    // value, while a list appends both.
    for (auto field : obj) {
      std::string_view key;
      if (auto e = field.unescaped_key().get(key)) return Fail(e, where);
      od::value fv;
      if (auto e = field.value().get(fv)) return Fail(e, where);
      // A callback that returns false has already recorded its failure in the reader, so iteration
      // just stops.
      if (!member(key, fv)) return false;
    }
    return true;
  }
  // Calls `element(value)` for every element of an array value; null is an empty list.
  template <class F>
  bool Elements(od::value v, std::string_view where, F&& element) {
    if (Null(v)) return true;
    od::array arr;
    if (auto e = v.get_array().get(arr)) return Fail(e, where);
    for (auto item : arr) {
      od::value iv;
      if (auto e = item.get(iv)) return Fail(e, where);
      if (!element(iv)) return false;
    }
    return true;
  }
};

// `client_id`, when given, receives the member of that name (only registration answers have it).
bool ReadParticipant(Reader& r, od::value v, ManifestParticipant& p, std::string_view kWhere = "data.participants",
                     std::string* client_id = nullptr) {
  // Every member of one participant fails under the same path. Without `client_id`, that member
  // falls through as unknown.
  return r.Members(v, kWhere, [&](std::string_view k, od::value fv) {
    if (k == "id") return r.Text(fv, p.id, kWhere);
    if (k == "client_id" && client_id != nullptr) return r.Text(fv, *client_id, kWhere);
    if (k == "event_id") return r.Text(fv, p.event_id, kWhere);
    if (k == "name") return r.Text(fv, p.name, kWhere);
    if (k == "document") return r.Text(fv, p.document, kWhere);
    if (k == "email") return r.Text(fv, p.email, kWhere);
    if (k == "phone") return r.Text(fv, p.phone, kWhere);
    if (k == "category") return r.Text(fv, p.category, kWhere);
    if (k == "qr_code") return r.Text(fv, p.qr_code, kWhere);
    if (k == "company") return r.Text(fv, p.company, kWhere);
    if (k == "job_title") return r.Text(fv, p.job_title, kWhere);
    if (k == "custom_fields") return r.Raw(fv, p.custom_fields, kWhere);
    if (k == "checked_in") return r.Int(fv, p.checked_in, kWhere);
    if (k == "checkin_at") return r.Text(fv, p.checkin_at, kWhere);
    if (k == "aliases") return r.TextList(fv, p.aliases, kWhere);
    return true;
  });
}

bool ReadData(Reader& r, od::value v, ManifestPage& page) {
  return r.Members(v, "data", [&](std::string_view k, od::value fv) {
    if (k == "event_name") return r.Text(fv, page.event_name, "data.event_name");
    if (k == "event_location") return r.Text(fv, page.event_location, "data.event_location");
    if (k == "kiosk_config") return r.Raw(fv, page.kiosk_config, "data.kiosk_config");
    if (k == "zpl_template") return r.Text(fv, page.zpl_template, "data.zpl_template");
    // A null template element yields an empty template. On failure the template is still pushed,
    // but the whole answer is dropped anyway.
    if (k == "templates") {
      return r.Elements(fv, "data.templates", [&](od::value tv) {
        ManifestTemplate t;
        bool ok = r.Members(tv, "data.templates", [&](std::string_view tk, od::value x) {
          if (tk == "category") return r.Text(x, t.category, "data.templates");
          if (tk == "zpl") return r.Text(x, t.zpl, "data.templates");
          return true;
        });
        page.templates.push_back(std::move(t));
        return ok;
      });
    }
    if (k == "participants") {
      return r.Elements(fv, "data.participants", [&](od::value pv) {
        // The participant is added before it is read so `ReadParticipant` fills it in place. A
        // null element therefore leaves one empty participant in the list.
        page.participants.emplace_back();
        return ReadParticipant(r, pv, page.participants.back());
      });
    }
    if (k == "has_more") return r.Bool(fv, page.has_more, "data.has_more");
    if (k == "cursor_ts") return r.Text(fv, page.cursor_ts, "data.cursor_ts");
    if (k == "cursor_id") return r.Text(fv, page.cursor_id, "data.cursor_id");
    if (k == "server_time") return r.Text(fv, page.server_time, "data.server_time");
    if (k == "deleted") return r.TextList(fv, page.deleted, "data.deleted");
    if (k == "deleted_cursor") return r.Text(fv, page.deleted_cursor, "data.deleted_cursor");
    if (k == "full_resync") return r.Bool(fv, page.full_resync, "data.full_resync");
    return true;
  });
}

common::Error DecodeError(const Failure& f) {
  // For example, {"success":"yes"} gives "campo success com tipo inesperado (...)", while a
  // cut-short body fails in `Load` with no path and gives "JSON malformado (...)".
  if (f.where.empty()) return common::Error(fmt::format("JSON malformado ({})", simdjson::error_message(f.code)));
  return common::Error(fmt::format("campo {} com tipo inesperado ({})", f.where, simdjson::error_message(f.code)));
}

}  // namespace

// Both parsers and the buffer live across answers, so their allocations are reused page after
// page.
struct ManifestPageReader::Parsers {
  simdjson::dom::parser dom;
  od::parser ondemand;
  std::string buffer;  // the body followed by simdjson's padding

  // Copies `body` into the padded buffer and validates it as a whole.
  error_code Load(std::string_view body) {
    // Deep nesting is refused with DEPTH_ERROR before the body is copied or parsed.
    if (!common::WithinJsonDepth(body)) return simdjson::DEPTH_ERROR;
    buffer.assign(body);
    // simdjson reads past the end of the input, so the zeroed padding must follow the body in the
    // same buffer.
    buffer.append(simdjson::SIMDJSON_PADDING, '\0');
    simdjson::dom::element root;
    // `false` tells the parser the buffer is already padded, so it needs no copy. The root is
    // discarded because only the error code matters.
    return dom.parse(buffer.data(), body.size(), false).get(root);
  }
  simdjson::padded_string_view View(size_t size) const {
    // The length is the body's own size, and the capacity includes the padding.
    return simdjson::padded_string_view(buffer.data(), size, buffer.size());
  }
};

ManifestPageReader::ManifestPageReader() : p_(std::make_unique<Parsers>()) {}
ManifestPageReader::~ManifestPageReader() = default;

namespace {

// Runs `top(key, value)` over the members of the root object of `view`.
template <class F>
common::Status ReadRoot(od::parser& parser, simdjson::padded_string_view view, Reader& r, F&& top) {
  od::document doc;
  // An iteration error, or a root that is not an object such as [1,2], fails without a path.
  if (auto e = parser.iterate(view).get(doc)) return common::Fail(DecodeError({e, ""}));
  od::object root;
  if (auto e = doc.get_object().get(root)) return common::Fail(DecodeError({e, ""}));
  if (!r.Members(root, "", top)) return common::Fail(DecodeError(r.failure));
  return {};
}

}  // namespace

namespace {

// One envelope {success, error, data} into `T`; `data(reader, value, answer)` reads the data member.
template <class T, class Parsers, class F>
common::Result<T> ReadAnswer(Parsers& p, std::string_view body, F&& data) {
  // Syntax errors anywhere, including inside raw or unknown members, are caught here before any
  // member is read.
  if (auto e = p.Load(body)) return common::Fail(DecodeError({e, ""}));
  // Members that are absent keep their defaults, so an answer without `success` reads as false.
  T answer;
  // A fresh reader for each answer means the failure of a previous body does not carry over, even
  // though the parsers are shared.
  Reader r;
  auto st = ReadRoot(p.ondemand, p.View(body.size()), r, [&](std::string_view k, od::value v) {
    if (k == "success") return r.Bool(v, answer.success, "success");
    if (k == "error") return r.Text(v, answer.error, "error");
    if (k == "data") return data(r, v, answer);
    return true;
  });
  if (!st) return std::unexpected(st.error());
  return answer;
}

}  // namespace

common::Result<ManifestPage> ManifestPageReader::Read(std::string_view body) {
  return ReadAnswer<ManifestPage>(*p_, body,
                                  [](Reader& r, od::value v, ManifestPage& page) { return ReadData(r, v, page); });
}

// An absent `data` leaves `data` empty, whereas a null `data` stores "null".
common::Result<RawEnvelope> ManifestPageReader::ReadEnvelope(std::string_view body) {
  return ReadAnswer<RawEnvelope>(*p_, body,
                                 [](Reader& r, od::value v, RawEnvelope& env) { return r.Raw(v, env.data, "data"); });
}

common::Result<ParticipantAnswer> ManifestPageReader::ReadParticipantAnswer(std::string_view body) {
  // Here the participant's path is "data", and `client_id` is read into the answer.
  return ReadAnswer<ParticipantAnswer>(*p_, body, [](Reader& r, od::value v, ParticipantAnswer& a) {
    return ReadParticipant(r, v, a.data, "data", &a.client_id);
  });
}

bool IsValidJSON(std::string_view text) {
  // Unlike `Parsers`, this copies into the parser's own padded storage (`true`) because `text`
  // carries no padding. Each thread gets its own parser.
  if (!common::WithinJsonDepth(text)) return false;
  thread_local simdjson::dom::parser parser;
  simdjson::dom::element root;
  return !parser.parse(text.data(), text.size(), true).get(root);
}

}  // namespace cloud
