#pragma once
// Fake relay nodes and a fake node directory, speaking the node wire protocol.
//
// A FakeNode is a whole fake cloud (pings, uploads, tokens) on its own loopback address and port,
// with an Ed25519 key made at start. It answers GET /.well-known/quillora-pop?nonce=... with its
// signed identity document and GET /health with {"status":"healthy", node, region, origin}, each
// after a set delay. Its modes make it an impostor in one precise way.
//
// A NodeDirectory makes any fake cloud an anchor: GET /api/v1/nodes answers
// {"success":true,"data":{"nodes":[...]}} with the list the test set.
//
// Thread-safety: every method may be called while the servers run. Lifetime: a NodeDirectory may
// die before its cloud (the route keeps its own copy of the state).

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_cloud.h"

namespace fake {

enum class NodeMode {
  kGenuine,
  kWrongProto,        // proto other than "quillora-pop-v1"
  kOtherKey,          // a consistent document for another key
  kWrongPopID,        // signs an id that is not its key's fingerprint
  kOtherNonce,        // signs another nonce than the one asked
  kTrailingLineFeed,  // signs the message with a line feed at the end
  kHTML,              // 200 with an HTML page
  kServerError,       // 500
  kOversize,          // a valid document padded past 16 KiB
  kRedirect,          // 302 to a place that serves a valid document
};
// "genuine", "wrong-proto", "other-key", "wrong-pop-id", "other-nonce", "trailing-lf", "html",
// "500", "oversize", "redirect"; false for an unknown name.
bool ParseNodeMode(std::string_view name, NodeMode& mode);

struct NodeSpec {
  std::string host = "127.0.0.2";  // a loopback address of its own
  int port = 0;                    // 0: any free port
  std::string name;
  std::string region;
  std::string origin = "up";
  std::chrono::milliseconds delay{0};  // before every identity and health answer
  NodeMode mode = NodeMode::kGenuine;
};

class FakeNode {
 public:
  explicit FakeNode(NodeSpec spec);
  ~FakeNode();
  FakeNode(const FakeNode&) = delete;
  FakeNode& operator=(const FakeNode&) = delete;

  FakeCloud& cloud() { return *cloud_; }
  std::string URL() const { return cloud_->URL(); }
  int Port() const { return cloud_->Port(); }
  std::string PopID() const;      // fingerprint of its key
  std::string PublicKey() const;  // standard Base64
  // The directory entry {url, pop_id, public_key, name, region} (empty texts left out).
  nlohmann::json Entry() const;

  void SetMode(NodeMode m);
  void SetDelay(std::chrono::milliseconds d);
  void SetOrigin(std::string origin);
  // Replaces the /health body (status 200) with raw text; empty: the normal document again.
  void SetHealthBody(std::string body);
  // Turns each identity document (already signed for the nonce asked) into the body sent; none:
  // the document as it is.
  void SetDocumentEdit(std::function<std::string(nlohmann::json)> edit);
  size_t IdentityRequests() const;
  void Stop() { cloud_->Stop(); }

 private:
  struct Keys;
  Reply Identity(const Request& r, bool genuine);  // genuine: whatever the mode
  Reply Health();

  std::unique_ptr<FakeCloud> cloud_;
  std::unique_ptr<Keys> keys_;
  mutable std::mutex mu_;
  NodeSpec spec_;           // guarded by mu_
  std::string health_body_;  // guarded by mu_
  std::function<std::string(nlohmann::json)> edit_;  // guarded by mu_
};

class NodeDirectory {
 public:
  explicit NodeDirectory(FakeCloud& anchor);
  void Set(nlohmann::json nodes);  // the `nodes` array answered from now on

 private:
  struct State {
    std::mutex mu;
    nlohmann::json nodes = nlohmann::json::array();  // guarded by mu
  };
  std::shared_ptr<State> state_;
};

// The fingerprint of an Ed25519 public key: SHA-256, lower-case hex, first 32 characters.
std::string Fingerprint(std::string_view key);

}  // namespace fake

namespace fake {

// The relay nodes of the fake-cloud program, from its flags:
//   -node "host=127.0.0.2,port=0,name=Nó A,region=sp,origin=up,delay=50,mode=genuine" (repeatable)
//   -directory 1   the program's cloud lists every node at /api/v1/nodes
// Each node accepts `token`; one "FAKE_NODE=<entry JSON>" line per node goes to standard output.
class NodeFlags {
 public:
  // False (with the reason in `error`) for a malformed -node value.
  bool Parse(int argc, char** argv, std::string& error);
  void Start(FakeCloud& cloud, const std::string& token);

 private:
  std::vector<NodeSpec> specs_;
  bool directory_ = false;
  std::vector<std::unique_ptr<FakeNode>> nodes_;
  std::unique_ptr<NodeDirectory> dir_;
};

}  // namespace fake
