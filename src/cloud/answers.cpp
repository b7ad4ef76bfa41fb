/*
 * Decodes the cloud's answers into plain structs without throwing. Each public decoder gives
 * DecodeEnvelope a lambda that reads the members of "data". DecodeEnvelope parses the body,
 * requires an object, reads "success" and, when the type has one, "error", then runs the lambda.
 * Lists of objects go through EachObject. Read failures gathered by JsonFields are checked after
 * each group of reads and become the error.
 */
#include "cloud/answers.h"

#include "common/json_read.h"

namespace cloud {
namespace {

// Reads the envelope {success, error, data} every answer shares into `T` (`error` only when `T`
// has one) and hands the members of `data`, when present, to `read_data(fields, answer)`.
template <class T, class F>
common::Result<T> DecodeEnvelope(std::string_view body, F&& read_data) {
  auto doc = common::ParseJSON(body);
  // Unparsable text, including a body cut short, is refused here. Valid JSON that is not an
  // object, such as "[1]", is refused on the next line.
  if (!doc) return common::Fail("JSON inválido");
  if (!doc->is_object()) return common::Fail("a resposta não é um objeto JSON");
  T a;
  common::JsonFields root(*doc);
  a.success = root.Bool("success");
  // RefreshAnswer and KioskPageAnswer have no error member, so a top-level "error" is ignored for
  // them.
  if constexpr (requires { a.error; }) a.error = root.Text("error");
  const nlohmann::json* data = root.Object("data");
  // One check covers all three reads above: a wrong-typed "success", "error" or "data" refuses the
  // whole answer.
  if (!root.ok()) return common::Fail(root.failure());
  // Without a "data" object the answer carries only success and error.
  if (data == nullptr) return a;
  common::JsonFields d(*data, "data");
  // A failure returned by the lambda, such as one from EachObject, is passed on first. Failures of
  // the lambda's direct reads are checked next.
  if (common::Status st = read_data(d, a); !st) return std::unexpected(st.error());
  if (!d.ok()) return common::Fail(d.failure());
  return a;
}

// Reads each element of `list` with `read(fields)`; null elements are skipped.
template <class F>
common::Status EachObject(const nlohmann::json* list, std::string_view where, F&& read) {
  // An absent list is not an error and adds nothing.
  if (list == nullptr) return {};
  for (const auto& item : *list) {
    common::JsonFields f(item, where);
    if (!item.is_null()) read(f);
    // A failure stops the walk at the element that caused it, and the elements read before it stay
    // in the caller's vector.
    if (!f.ok()) return common::Fail(f.failure());
  }
  return {};
}

}  // namespace

common::Result<RefreshAnswer> DecodeRefreshAnswer(std::string_view body) {
  return DecodeEnvelope<RefreshAnswer>(body, [](common::JsonFields& d, RefreshAnswer& a) -> common::Status {
    a.token = d.Text("token");
    return {};
  });
}

common::Result<SyncAnswer> DecodeSyncAnswer(std::string_view body) {
  return DecodeEnvelope<SyncAnswer>(body, [](common::JsonFields& d, SyncAnswer& a) {
    return EachObject(d.Array("results"), "data.results", [&](common::JsonFields& r) {
      // Results keep the order of the cloud's list: client_id, then status, then error in each.
      a.results.push_back({r.Text("client_id"), r.Text("status"), r.Text("error")});
    });
  });
}

common::Result<KioskPageAnswer> DecodeKioskPageAnswer(std::string_view body) {
  return DecodeEnvelope<KioskPageAnswer>(body, [](common::JsonFields& d, KioskPageAnswer& a) -> common::Status {
    a.url = d.Text("url");
    a.checkin_url = d.Text("checkin_url");
    a.register_url = d.Text("register_url");
    a.origin = d.Text("origin");
    a.published = d.Bool("published");
    a.expires_at = d.Text("expires_at");
    return {};
  });
}

common::Result<PairingAnswer> DecodePairingAnswer(std::string_view body) {
  return DecodeEnvelope<PairingAnswer>(body, [](common::JsonFields& d, PairingAnswer& a) {
    a.endpoint_id = d.Text("endpoint_id");
    a.tenant_id = d.Text("tenant_id");
    a.event_id = d.Text("event_id");
    a.event_name = d.Text("event_name");
    a.name = d.Text("name");
    a.kind = d.Text("kind");
    a.token = d.Text("token");
    a.edge_url = d.Text("edge_url");
    return EachObject(d.Array("pops"), "data.pops", [&](common::JsonFields& p) {
      a.pops.push_back({p.Text("url"), p.Text("pop_id"), p.Text("public_key"), p.Text("name"), p.Text("region")});
    });
  });
}

}  // namespace cloud
