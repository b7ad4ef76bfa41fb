/*
 * Runs fake nodes, each on its own FakeCloud server, that answer a signed identity document and a
 * health check, and can list them in a node directory on the main fake cloud. NodeFlags collects
 * repeated -node specs and the -directory flag from the command line. Start then builds one
 * FakeNode per spec, makes each accept the main cloud's token, prints each node's entry and, if
 * asked, publishes the entries through a NodeDirectory. A node's mode picks one way its identity
 * answer departs from a genuine one. Its mode, delay, origin, health body and document edit can be
 * changed while it serves, under one mutex.
 */
#include "fake_cloud_nodes.h"

#include "fake_signer.h"
#include "platform/crypto.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace fake {
namespace {

// The signed text is a fixed protocol line, "identity", the nonce and the pop id, joined by line
// feeds with none at the end. The trailing-lf mode appends one, so the signature covers a text
// that differs by that last byte.
std::string Message(std::string_view nonce, std::string_view pop_id) {
  return "quillora-pop-v1\nidentity\n" + std::string(nonce) + "\n" + std::string(pop_id);
}

}  // namespace

// Every node has two keys. "own" signs every mode except other-key, which signs with "other" and
// puts other's key and fingerprint in the document. That document is consistent in itself but does
// not match PopID() and PublicKey() in the node's directory entry.
struct FakeNode::Keys {
  SigningKey own;
  SigningKey other;
};

// Needs an exact match with a name in the table. An unknown name returns false and leaves `mode`
// as it was.
bool ParseNodeMode(std::string_view name, NodeMode& mode) {
  static const std::pair<std::string_view, NodeMode> kNames[] = {
      {"genuine", NodeMode::kGenuine},          {"wrong-proto", NodeMode::kWrongProto},
      {"other-key", NodeMode::kOtherKey},       {"wrong-pop-id", NodeMode::kWrongPopID},
      {"other-nonce", NodeMode::kOtherNonce},   {"trailing-lf", NodeMode::kTrailingLineFeed},
      {"html", NodeMode::kHTML},                {"500", NodeMode::kServerError},
      {"oversize", NodeMode::kOversize},        {"redirect", NodeMode::kRedirect},
  };
  for (const auto& [n, m] : kNames) {
    if (n == name) {
      mode = m;
      return true;
    }
  }
  return false;
}

// The first 16 bytes of the key's SHA-256, as 32 lower-case hex characters, two per byte (0xA7
// gives "a7").
std::string Fingerprint(std::string_view key) {
  const platform::Sha256Digest d = platform::Sha256(key);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < 16; ++i) {
    out += kHex[d[i] >> 4];
    out += kHex[d[i] & 15];
  }
  return out;
}

// The routes hold `this`, so the node must stay in place while its server runs. NodeFlags keeps
// nodes behind unique_ptr for that reason.
FakeNode::FakeNode(NodeSpec spec)
    : cloud_(std::make_unique<FakeCloud>(spec.port, spec.host)), keys_(std::make_unique<Keys>()), spec_(std::move(spec)) {
  cloud_->Route("GET", "/.well-known/quillora-pop", [this](const Request& r) { return Identity(r, false); });
  cloud_->Route("GET", "/health", [this](const Request&) { return Health(); });
  // Where the redirect mode points: a valid document, which a client that follows redirects
  // would accept.
  cloud_->Route("GET", "/elsewhere", [this](const Request& r) { return Identity(r, /*genuine=*/true); });
}

// Stops the server in the destructor body, before any member is destroyed, so no handler runs
// against a node that is half torn down.
FakeNode::~FakeNode() { cloud_->Stop(); }

std::string FakeNode::PopID() const { return Fingerprint(keys_->own.Public()); }
std::string FakeNode::PublicKey() const { return Base64Std(keys_->own.Public()); }

nlohmann::json FakeNode::Entry() const {
  nlohmann::json j = {{"url", URL()}, {"pop_id", PopID()}, {"public_key", PublicKey()}};
  std::lock_guard lock(mu_);
  if (!spec_.name.empty()) j["name"] = spec_.name;
  if (!spec_.region.empty()) j["region"] = spec_.region;
  return j;
}

void FakeNode::SetMode(NodeMode m) {
  std::lock_guard lock(mu_);
  spec_.mode = m;
}
void FakeNode::SetDelay(std::chrono::milliseconds d) {
  std::lock_guard lock(mu_);
  spec_.delay = d;
}
void FakeNode::SetOrigin(std::string origin) {
  std::lock_guard lock(mu_);
  spec_.origin = std::move(origin);
}
void FakeNode::SetHealthBody(std::string body) {
  std::lock_guard lock(mu_);
  health_body_ = std::move(body);
}
void FakeNode::SetDocumentEdit(std::function<std::string(nlohmann::json)> edit) {
  std::lock_guard lock(mu_);
  edit_ = std::move(edit);
}
size_t FakeNode::IdentityRequests() const { return cloud_->Count("GET", "/.well-known/quillora-pop"); }

// Copies the spec and the edit under the lock, then builds the answer without it. A long delay
// therefore never blocks the setters. When the delay's wait is cut short, the answer is 503.
Reply FakeNode::Identity(const Request& r, bool genuine) {
  NodeSpec spec;
  std::function<std::string(nlohmann::json)> edit;
  {
    std::lock_guard lock(mu_);
    spec = spec_;
    edit = edit_;
  }
  if (genuine) spec.mode = NodeMode::kGenuine;
  if (spec.delay.count() > 0 && !cloud_->Wait(spec.delay)) return Reply::Error(503, "parando");
  std::string nonce;
  if (auto it = r.params.find("nonce"); it != r.params.end()) nonce = it->second;
  const SigningKey& key = spec.mode == NodeMode::kOtherKey ? keys_->other : keys_->own;
  const std::string& raw = key.Public();
  // The wrong pop id has the same 32-character length as a real fingerprint, so only its value is
  // wrong. The other-nonce mode likewise signs 32 zeros in place of the nonce the client sent.
  std::string pop_id = spec.mode == NodeMode::kWrongPopID ? std::string(32, 'a') : Fingerprint(raw);
  std::string signed_nonce = spec.mode == NodeMode::kOtherNonce ? std::string(32, '0') : nonce;
  std::string msg = Message(signed_nonce, pop_id);
  if (spec.mode == NodeMode::kTrailingLineFeed) msg += "\n";
  // The document is signed before the mode switch and before the edit hook. Padding or an edit
  // therefore changes what is sent but never what was signed.
  nlohmann::json doc = {{"proto", spec.mode == NodeMode::kWrongProto ? "quillora-pop-v2" : "quillora-pop-v1"},
                        {"pop_id", pop_id},
                        {"public_key", Base64Std(raw)},
                        {"signature", Base64Std(key.Sign(msg))},
                        {"name", spec.name},
                        {"region", spec.region},
                        {"origin", spec.origin}};
  switch (spec.mode) {
    case NodeMode::kHTML: {
      Reply html;
      html.body = "<html><body>Bem-vindo</body></html>";
      html.content_type = "text/html";
      return html;
    }
    case NodeMode::kServerError:
      return Reply::Error(500, "falha interna");
    case NodeMode::kOversize:
      doc["pad"] = std::string(17 << 10, 'x');
      break;
    // Forwards the client's nonce to /elsewhere, which always answers as a genuine node. Only a
    // client that follows redirects ever sees a valid document.
    case NodeMode::kRedirect: {
      Reply moved;
      moved.status = 302;
      moved.headers.push_back({"Location", "/elsewhere?nonce=" + nonce});
      return moved;
    }
    default:
      break;
  }
  // The edit gets the finished document and returns raw text, which is sent as the body unchecked,
  // so it may be invalid JSON.
  if (edit) {
    Reply edited;
    edited.body = edit(std::move(doc));
    return edited;
  }
  return Reply::JSON(doc);
}

// A health body that has been set is sent verbatim in place of the JSON status, after the same
// delay as identity answers.
Reply FakeNode::Health() {
  NodeSpec spec;
  std::string raw;
  {
    std::lock_guard lock(mu_);
    spec = spec_;
    raw = health_body_;
  }
  if (spec.delay.count() > 0 && !cloud_->Wait(spec.delay)) return Reply::Error(503, "parando");
  if (!raw.empty()) {
    Reply r;
    r.body = raw;
    return r;
  }
  return Reply::JSON({{"status", "healthy"}, {"node", spec.name}, {"region", spec.region}, {"origin", spec.origin}});
}

// The state lives in a shared_ptr captured by the route. The /api/v1/nodes route therefore stays
// usable even after the directory object is gone.
NodeDirectory::NodeDirectory(FakeCloud& anchor) : state_(std::make_shared<State>()) {
  anchor.Route("GET", "/api/v1/nodes", [state = state_](const Request&) {
    std::lock_guard lock(state->mu);
    return Reply::Ok({{"nodes", state->nodes}});
  });
}

void NodeDirectory::Set(nlohmann::json nodes) {
  std::lock_guard lock(state_->mu);
  state_->nodes = std::move(nodes);
}

}  // namespace fake

namespace fake {

// Looks at every position, not at flag/value pairs, so it skips main's other flags. A -node value
// is split on commas into key=value items, such as "port=0,mode=html,delay=200". Each item must
// have '=' and a known key, and "mode" needs a known mode name, or parsing stops with `error` set.
bool NodeFlags::Parse(int argc, char** argv, std::string& error) {
  for (int i = 1; i + 1 < argc; ++i) {
    std::string flag = argv[i], value = argv[i + 1];
    if (flag == "-directory") directory_ = value != "0";
    if (flag != "-node") continue;
    NodeSpec spec;
    size_t pos = 0;
    // The `<=` bound also parses the empty item after a trailing comma or an empty value.
    // "port=1," yields the item "", which has no '=' and fails.
    while (pos <= value.size()) {
      size_t comma = value.find(',', pos);
      std::string item = value.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
      pos = comma == std::string::npos ? value.size() + 1 : comma + 1;
      auto eq = item.find('=');
      if (eq == std::string::npos) {
        error = "item sem '=' em -node: " + item;
        return false;
      }
      std::string k = item.substr(0, eq), v = item.substr(eq + 1);
      if (k == "host") spec.host = v;
      else if (k == "port") spec.port = std::atoi(v.c_str());
      else if (k == "name") spec.name = v;
      else if (k == "region") spec.region = v;
      else if (k == "origin") spec.origin = v;
      else if (k == "delay") spec.delay = std::chrono::milliseconds(std::atol(v.c_str()));
      else if (k != "mode" || !ParseNodeMode(v, spec.mode)) {
        error = "item desconhecido em -node: " + item;
        return false;
      }
    }
    specs_.push_back(std::move(spec));
  }
  return true;
}

// Call after the main cloud has issued `token`. Each node accepts that token for 30 days and
// prints its entry as a FAKE_NODE line. The directory lists the entries in the order the -node
// flags were given.
void NodeFlags::Start(FakeCloud& cloud, const std::string& token) {
  nlohmann::json entries = nlohmann::json::array();
  for (const auto& spec : specs_) {
    auto node = std::make_unique<FakeNode>(spec);
    node->cloud().AcceptToken(token, std::chrono::hours(24 * 30));
    entries.push_back(node->Entry());
    std::printf("FAKE_NODE=%s\n", node->Entry().dump().c_str());
    nodes_.push_back(std::move(node));
  }
  if (directory_) {
    dir_ = std::make_unique<NodeDirectory>(cloud);
    dir_->Set(entries);
  }
  std::fflush(stdout);
}

}  // namespace fake
