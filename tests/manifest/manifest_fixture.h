#pragma once
// A real store file, the fake cloud with its event on loopback, and a client pointed at it.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cloud/client.h"
#include "cloud/cloud_trust.h"
#include "db/store_testing.h"
#include "fake_cloud.h"
#include "fake_cloud_manifest.h"

namespace manifesttest {

class CloudFixture : public db::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    client = std::make_unique<cloud::Client>(cloud.URL());
    cloud::NameCloudURL(cloud.URL(), cloud::NamedBy::kSettings);  // the kiosk's own cloud
    token = cloud.IssueToken(std::chrono::hours(1));
  }

  // The manifest requests' decoded queries, in order.
  std::vector<std::map<std::string, std::string>> ManifestQueries() const {
    std::vector<std::map<std::string, std::string>> out;
    for (const auto& r : cloud.Requests("GET", "/api/v1/events/ev-1/manifest")) out.push_back(r.params);
    return out;
  }
  std::string Config(const std::string& key) { return *S().GetConfig(key); }

  fake::FakeCloud cloud;
  fake::ManifestCloud event{cloud, "ev-1"};
  std::unique_ptr<cloud::Client> client;
  std::string token;
};

}  // namespace manifesttest
