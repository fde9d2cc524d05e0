// The engine on its own, against our hostile server: replies matched to their requests by id in
// whatever order they come, handlers and abandoned requests, a status named after its path, and
// a broken engine that stays broken and sends nothing more.
#include "platform/sftp/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/platform/sftp/pipe_channel.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace platform::sftp {
namespace {

using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

class EngineTest : public testing::Test {
 protected:
  void SetUp() override { WriteFile(root_.Path() + "/dir/x", "x"); }
  std::unique_ptr<Engine> Start(std::vector<std::string> options) {
    options.push_back("stats=" + root_.Path() + "/stats");
    auto engine = std::make_unique<Engine>(sftp_test::SpawnHostileServer(root_.Path(), options),
                                           ClientOptions{});
    Status started = engine->Handshake();
    EXPECT_TRUE(started) << started.error();
    return engine;
  }
  std::uint32_t Opendir(Engine& engine, std::string_view path) {
    PacketBuilder builder = engine.Outgoing();
    std::uint32_t id = engine.BeginRequest(kOpendir, builder);
    builder.String(path);
    builder.End();
    return id;
  }
  // The hostile server's record, once it has ended.
  std::string Stats() { return ReadFile(root_.Path() + "/stats"); }

  TempDir root_;
};

TEST_F(EngineTest, RepliesAreMatchedByIdWhateverTheirOrder) {
  for (const char* order : {"reorder=0", "reorder=1"}) {
    {
      auto engine = Start({order});
      std::uint32_t first = Opendir(*engine, "dir");
      std::uint32_t second = Opendir(*engine, "dir");
      std::uint32_t missing = Opendir(*engine, "missing");
      std::vector<std::vector<std::byte>> handles;
      for (std::uint32_t id : {missing, second, first}) {
        auto reply = engine->Await(id);
        ASSERT_TRUE(reply) << order << " " << id << ": " << reply.error();
        auto handle =
            engine->TakeHandle(std::move(*reply), {"open", id == missing ? "missing" : "dir"});
        if (id == missing) {
          ASSERT_FALSE(handle) << order;
          EXPECT_EQ(handle.error().Text(), "open missing: file does not exist") << order;
        } else {
          ASSERT_TRUE(handle) << order << ": " << handle.error();
          handles.push_back(*handle);
        }
      }
      ASSERT_EQ(handles.size(), 2u) << order;
      EXPECT_NE(handles[0], handles[1]) << order;
      // The closes leave with the engine, which waits for no reply to them.
      for (const auto& handle : handles) engine->SendClose(handle);
    }
    EXPECT_EQ(Stats(),
              "max-open-files 0\nmax-open-dirs 2\nmax-open-handles 2\nopen-at-exit 0\n"
              "opendir dir\nopendir dir\nopendir missing\n")
        << order;
  }
}

TEST_F(EngineTest, HandlersAndAbandonedRequests) {
  auto engine = Start({});
  std::uint32_t handled = Opendir(*engine, "dir");
  std::uint32_t dropped = Opendir(*engine, "dir");
  std::uint32_t awaited = Opendir(*engine, "missing");
  std::vector<std::string> seen;
  engine->OnReply(handled, [&](Engine::Reply&& reply) {
    seen.push_back(PacketTypeName(reply.type));
    auto handle = engine->TakeHandle(std::move(reply));
    if (handle) engine->SendClose(*handle);
  });
  engine->Abandon(dropped);
  int packets = 0;
  engine->SetHooks([&] { ++packets; }, nullptr);
  // Waiting for the last reply reads the two before it: the handler runs, the dropped one goes.
  auto reply = engine->Await(awaited);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->type, kStatus);
  EXPECT_EQ(engine->TakeStatus(std::move(*reply), {"list", "missing"}).error.Text(),
            "list missing: file does not exist");
  EXPECT_EQ(seen, std::vector<std::string>{"HANDLE"});
  EXPECT_EQ(packets, 3);
  EXPECT_FALSE(engine->HasReply(dropped));
  EXPECT_FALSE(engine->IsBroken());
  engine->SetHooks(nullptr, nullptr);
}

// Hands the client one packet per read, whatever has come, so that the client has read all it
// holds after every packet; counts the client's writes.
class TrickleChannel final : public Channel {
 public:
  TrickleChannel(std::unique_ptr<Channel> inner, std::shared_ptr<int> writes)
      : inner_(std::move(inner)), writes_(std::move(writes)) {}

  Result<std::size_t> Read(std::span<std::byte> buffer) override {
    while (held_.size() < 4 || held_.size() < 4 + Length()) {
      std::byte chunk[4096];
      auto got = inner_->Read(chunk);
      if (!got || *got == 0) return got;
      held_.insert(held_.end(), chunk, chunk + *got);
    }
    std::size_t count = std::min(buffer.size(), 4 + Length());
    std::copy_n(held_.begin(), count, buffer.begin());
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(count));
    return count;
  }
  Status Write(std::span<const std::byte> data) override {
    ++*writes_;
    return inner_->Write(data);
  }

 private:
  std::size_t Length() const {
    std::size_t length = 0;
    for (int i = 0; i < 4; ++i) length = length << 8 | std::to_integer<unsigned char>(held_[i]);
    return length;
  }
  std::unique_ptr<Channel> inner_;
  std::shared_ptr<int> writes_;
  std::vector<std::byte> held_;
};

// Requests made while many replies are still to come wait for each other, up to 8 KiB: with
// 2,000 requests in flight, each reply making one more, the 2,000 made leave in a few writes,
// where a write for each reply would be 2,000. A request that the caller waits for leaves at
// once.
TEST_F(EngineTest, RequestsMadeWhileRepliesComeLeaveTogether) {
  auto writes = std::make_shared<int>(0);
  Engine engine(
      std::make_unique<TrickleChannel>(sftp_test::SpawnHostileServer(root_.Path(), {}), writes),
      ClientOptions{});
  ASSERT_TRUE(engine.Handshake());
  auto stat = [&engine] {
    PacketBuilder builder = engine.Outgoing();
    std::uint32_t id = engine.BeginRequest(kStat, builder);
    builder.String(std::string_view("dir/x"));
    builder.End();
    return id;
  };
  int replies = 0;
  auto count = [&](Engine::Reply&& reply) {
    ++replies;
    engine.Recycle(std::move(reply.body));
  };
  for (int i = 0; i < 2000; ++i) {
    engine.OnReply(stat(), [&](Engine::Reply&& reply) {
      count(std::move(reply));
      engine.OnReply(stat(), count);
    });
  }
  engine.SendNow();
  EXPECT_EQ(*writes, 2);  // INIT, then the requests
  while (replies < 300) ASSERT_TRUE(engine.TakeInOne());
  EXPECT_EQ(*writes, 2);  // the 300 made, 6 KiB, wait
  // A request the caller waits for leaves with the next write, at once.
  auto reply = engine.Await(stat());
  ASSERT_TRUE(reply) << reply.error();
  // The server answers in order: after the 2,000, the 300 made before it and none made after.
  EXPECT_EQ(replies, 2300);
  while (replies < 4000) ASSERT_TRUE(engine.TakeInOne());
  EXPECT_LE(*writes, 8);
}

// A reply of the wrong type breaks the engine; every later wait gives the same error, and nothing
// more is sent.
TEST_F(EngineTest, ABrokenEngineStaysBroken) {
  const std::string want = "sftp: the server answered OPEN with DATA";
  {
    auto engine = Start({"fault=wrong-type"});
    PacketBuilder open = engine->Outgoing();
    std::uint32_t id = engine->BeginRequest(kOpen, open);
    open.String(std::string_view("dir/x"));
    open.U32(kOpenRead);
    open.U32(0);
    open.End();
    auto reply = engine->Await(id);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().Text(), want);
    EXPECT_TRUE(engine->IsBroken());
    EXPECT_EQ(engine->BrokenError().Text(), want);
    auto again = engine->Await(Opendir(*engine, "dir"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().Text(), want);
  }
  EXPECT_EQ(Stats(),
            "max-open-files 0\nmax-open-dirs 0\nmax-open-handles 0\nopen-at-exit 0\n"
            "open dir/x\n");
}

}  // namespace
}  // namespace platform::sftp
