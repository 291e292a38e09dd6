// The key module's C++ side: number conversions, the signing API other
// modules use, and loads and signatures from many threads at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "common/tessary.h"
#include "helpers/host_python.h"
#include "keys/kerrow.h"
#include "support/digest.h"
#include "support/files.h"

namespace {

using kerrow::BigNum;
using support::Bytes;

// Byte strings are little-endian here and hex() drops leading zeros, so {0xbc, 0x0a} is 0x0abc and
// prints "abc", while no bytes at all make zero.
TEST(KerrowBigNum, HexAndFixedWidth) {
  struct Case {
    Bytes le;
    const char* hex;
  };
  for (const Case& c : std::vector<Case>{{{}, "0"}, {{0xbc, 0x0a}, "abc"}, {{0x1f, 0, 0}, "1f"}, {{0, 0, 0, 0x80}, "80000000"}}) {
    BigNum v = BigNum::from_le(c.le);
    EXPECT_EQ(v.hex(), c.hex);
    Bytes padded = v.to_le(8);
    // Padding adds zero bytes at the high end, so equality has to go by value and not by the
    // length of the bytes read.
    EXPECT_EQ(BigNum::from_le(padded), v);
    EXPECT_EQ(padded.size(), 8u);
  }
  // 0x030201 needs three bytes, and a width of two must throw instead of cutting the number.
  EXPECT_THROW(BigNum::from_le(Bytes{1, 2, 3}).to_le(2), support::OverflowError);
  // {1, 2} is 0x0201, so big-endian at width three puts the padding in front: 0, 2, 1.
  EXPECT_EQ(BigNum::from_le(Bytes{1, 2}).to_be(3), (Bytes{0, 2, 1}));
}

TEST(KerrowBigNum, RandrangeStaysInRange) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    BigNum v = kerrow::randrange(BigNum(1), BigNum(3));
    seen.insert(v.hex());
  }
  // The upper bound is excluded. With both values equally likely, 200 draws miss one of them with
  // a chance of 2^-199, so demanding the full set does not make the test flaky.
  EXPECT_EQ(seen, (std::set<std::string>{"1", "2"}));
  EXPECT_THROW(kerrow::randrange(BigNum(5), BigNum(5)), support::ValueError);
}

class KerrowSigning : public ::testing::TestWithParam<const char*> {};

TEST_P(KerrowSigning, LoadedKeySignsDigestsThatVerify) {
  std::string dir = testing_host::make_temp_dir();
  args::Args args;
  args.curve_type = GetParam();
  args.use_key_union = 1;
  args.keyfile = dir + "/app.bin";
  kerrow::GenKeyUnionGeneral(args, args.keyfile);

  // ECCInit both returns the key and installs it for the whole process, which is what
  // sign_with_loaded_key relies on further down.
  auto key = kerrow::ECCInit(args, "appkey");
  ASSERT_TRUE(key);
  EXPECT_EQ(kerrow::loaded_signing_key(), key);
  const kerrow::Curve& curve = key->curve();
  EXPECT_STREQ(curve.curve_type, GetParam());
  Bytes pub = *kerrow::GetPubkeyGeneral(args, args.keyfile);

  Bytes digest = support::digest_of(curve.hash, support::to_bytes("header"));
  // The two signatures are verified one by one and not compared with each other. Hash and width
  // come from the curve, so the same body serves both parameters.
  for (const Bytes& sig : {key->sign_digest(digest).raw(curve.num_bytes),
                           kerrow::sign_with_loaded_key(digest).raw(curve.num_bytes)}) {
    EXPECT_EQ(kerrow::ECCRawVerifySign(GetParam(), pub, digest, sig), 0);
    Bytes other = digest;
    // One flipped bit in the digest must turn the same signature from 0 into ParameterError.
    other[0] ^= 1;
    EXPECT_EQ(kerrow::ECCRawVerifySign(GetParam(), pub, other, sig), tessary::ParameterError);
  }
}

INSTANTIATE_TEST_SUITE_P(Curves, KerrowSigning, ::testing::Values("curve_256", "curve_224"));

TEST(KerrowThreads, LoadsAndSignaturesInParallel) {
  std::string dir = testing_host::make_temp_dir();
  // The vector gets its full size before any thread starts, because the threads keep references to
  // its elements and a later resize would leave those dangling.
  std::vector<args::Args> lines(8);
  for (size_t i = 0; i < lines.size(); ++i) {
    // Even lines use one curve and odd lines the other, so keys of different curves keep replacing
    // each other as the loaded key.
    lines[i].curve_type = i % 2 ? "curve_224" : "curve_256";
    lines[i].use_key_union = 1;
    lines[i].keyfile = dir + "/line" + std::to_string(i) + ".bin";
    kerrow::GenKeyUnionGeneral(lines[i], lines[i].keyfile);
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (const args::Args& args : lines) {
    threads.emplace_back([&args, &failures] {
      Bytes pub = *kerrow::GetPubkeyGeneral(args, args.keyfile);
      for (int round = 0; round < 20; ++round) {
        auto key = kerrow::ECCInit(args, "appkey");
        Bytes digest = support::digest_of(key->curve().hash, Bytes{static_cast<uint8_t>(round)});
        Bytes sig = key->sign_digest(digest).raw(key->curve().num_bytes);
        // This checks the key this thread's own ECCInit returned, against this line's public key,
        // so it holds whatever other threads install meanwhile.
        if (kerrow::ECCRawVerifySign(args.curve_type, pub, digest, sig) != 0) ++failures;
        // whatever another line installed last is a whole key that signs
        auto any = kerrow::loaded_signing_key();
        // The loaded key may belong to another line, so it is checked against its own public key
        // and not against pub.
        if (!any->public_key()->verifies(kerrow::getint(digest), any->sign_digest(digest))) ++failures;
      }
    });
  }
  // Joining comes before the count is read and before lines goes away, which the threads still
  // refer to.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

// Each row reads PEM key files through the readers and counts the decodes:
// within a scope a text is decoded once, whatever names it is read under; a
// file that changes is decoded again and read as it now is; a private text is
// never taken for a public one.
TEST(KerrowDecodes, AKeyTextIsDecodedOnceInAScope) {
  const std::string dir = testing_host::make_temp_dir();
  const kerrow::Curve& curve = kerrow::secp256k1();
  const kerrow::KeyFileClass kf("curve_256");
  const std::string priv = dir + "/priv.pem", copy = dir + "/copy.pem", pub = dir + "/pub.pem";
  auto write = [](const std::string& path, const std::string& text) { support::write_file(path, support::to_bytes(text)); };
  // The private reader returns 32 little-endian bytes: 12345 is 0x3039, so 0x39, 0x30 and thirty
  // zeros.
  auto scalar = [](uint64_t d) { return BigNum(d).to_le(32); };
  // Runs before each row, since a row may leave another key in priv.pem.
  auto reset = [&] {
    write(priv, kerrow::private_key_pem(curve, BigNum(12345)));
    write(copy, kerrow::private_key_pem(curve, BigNum(12345)));
    write(pub, kerrow::public_key_pem(*kerrow::PublicKey::from_secret(curve, BigNum(12345))));
  };
  struct Row {
    const char* what;
    std::function<void()> reads;
    int64_t decodes;
  };
  const std::vector<Row> rows = {
      {"outside a scope every read decodes",
       [&] {
         kf.GetPrivKeyFromPemFile(priv);
         kf.GetPrivKeyFromPemFile(priv);
       },
       2},
      {"one text under two names, read three times, and the public file",
       [&] {
         kerrow::KeyDecodeScope scope;
         // The copy holds the same text under another path, so these three reads cost one decode.
         // The public file adds the second, and its repeat is free.
         for (const std::string& f : {priv, priv, copy}) EXPECT_EQ(kf.GetPrivKeyFromPemFile(f), scalar(12345));
         for (int i = 0; i < 2; ++i)
           EXPECT_EQ(kf.GetPubKeyFromPemFile(pub), kerrow::PublicKey::from_secret(curve, BigNum(12345))->raw());
       },
       2},
      {"a file changed within the scope",
       [&] {
         kerrow::KeyDecodeScope scope;
         EXPECT_EQ(kf.GetPrivKeyFromPemFile(priv), scalar(12345));
         // The path stays the same but the text does not, so the next read must decode again and
         // give 777, not the remembered 12345.
         write(priv, kerrow::private_key_pem(curve, BigNum(777)));
         EXPECT_EQ(kf.GetPrivKeyFromPemFile(priv), scalar(777));
       },
       2},
      {"a private text read as a public key",
       [&] {
         kerrow::KeyDecodeScope scope;
         kf.GetPrivKeyFromPemFile(priv);
         // The refused read adds nothing to the count, which stays at the one decode of the
         // private read.
         EXPECT_THROW(kf.GetPubKeyFromPemFile(priv), support::ValueError);
       },
       1},
      {"an inner scope ends, the outer one keeps",
       [&] {
         kerrow::KeyDecodeScope outer;
         {
           // The end of the inner scope must not drop what was decoded in it, so the read after it
           // is still free.
           kerrow::KeyDecodeScope inner;
           kf.GetPrivKeyFromPemFile(priv);
         }
         kf.GetPrivKeyFromPemFile(priv);
       },
       1},
      {"a scope that ended keeps nothing",
       [&] {
         {
           kerrow::KeyDecodeScope scope;
           kf.GetPrivKeyFromPemFile(priv);
         }
         kf.GetPrivKeyFromPemFile(priv);
       },
       2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    reset();
    // The counter runs on across rows, so only the difference counts. It is taken after reset() to
    // keep the setup out of it.
    const int64_t before = kerrow::pem_decodes();
    row.reads();
    EXPECT_EQ(kerrow::pem_decodes() - before, row.decodes);
  }
}

// Each row loads or checks a PEM pair and counts the proofs made: within a
// scope a pair is proven once by each kind of proof; a pair whose files
// changed is proven again, and a pair that is none is still refused.
TEST(KerrowProofs, APairIsProvenOnceInAScope) {
  const std::string dir = testing_host::make_temp_dir();
  const kerrow::Curve& curve = kerrow::secp256k1();
  args::Args args;
  args.curve_type = "curve_256";
  args.privkeyfile = dir + "/priv.pem";
  args.pubkeyfile = dir + "/pub.pem";
  // Equal numbers write a matching pair; different ones write a public key that does not belong to
  // the private key.
  auto pair = [&](uint64_t priv, uint64_t pub) {
    support::write_file(args.privkeyfile, support::to_bytes(kerrow::private_key_pem(curve, BigNum(priv))));
    support::write_file(args.pubkeyfile,
                        support::to_bytes(kerrow::public_key_pem(*kerrow::PublicKey::from_secret(curve, BigNum(pub)))));
  };
  auto load = [&] { kerrow::ECCInit(args, "appkey"); };
  auto check = [&] { return kerrow::SigningKeyContentFault(args, "appkey"); };
  struct Row {
    const char* what;
    std::function<void()> steps;
    int64_t proofs;
  };
  const std::vector<Row> rows = {
      {"outside a scope every load tests",
       [&] {
         load();
         load();
       },
       2},
      {"two checks and two loads of one pair",
       [&] {
         kerrow::KeyDecodeScope scope;
         // Checking and loading are separate kinds of proof, so four steps on one pair make two
         // proofs: one for the checks, one for the loads.
         EXPECT_EQ(check(), std::nullopt);
         EXPECT_EQ(check(), std::nullopt);
         load();
         load();
       },
       2},
      {"the pair replaced between its loads",
       [&] {
         kerrow::KeyDecodeScope scope;
         load();
         pair(777, 777);
         load();
         EXPECT_EQ(kerrow::loaded_signing_key()->secret_multiplier(), BigNum(777));
       },
       2},
      {"a public key replaced after its pair was proven",
       [&] {
         kerrow::KeyDecodeScope scope;
         EXPECT_EQ(check(), std::nullopt);
         // The private file is unchanged, so a proof remembered by the private key alone would
         // wrongly pass here. Both refusals leave the count at one.
         pair(12345, 777);
         EXPECT_NE(check(), std::nullopt);
         EXPECT_THROW(load(), kerrow::TestFailure);
       },
       1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    pair(12345, 12345);
    const int64_t before = kerrow::key_proofs();
    row.steps();
    EXPECT_EQ(kerrow::key_proofs() - before, row.proofs);
  }
}

}  // namespace

namespace {

// Forks a thousand children while four threads do `work`, each child doing
// it once and ending; the children that did not end within 30 s.
int children_that_hang(const std::function<void()>& work) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i)
    workers.emplace_back([&] {
      while (!stop.load()) work();
    });
  int hung = 0;
  // Stops at the first child that hangs, so the result is 0 or 1 and a failing run waits out the
  // limit only once.
  for (int n = 0; n < 1000 && hung == 0; ++n) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The child has only the forking thread, so a lock held by a worker at the fork would never
      // be released in it. _exit then leaves without running the parent's exit handlers or
      // flushing its copied buffers.
      work();
      ::_exit(0);
    }
    EXPECT_GT(pid, 0);
    // Leaves the loop instead of returning, because the workers must still be stopped and joined;
    // destroying a joinable thread ends the process.
    if (pid <= 0) break;
    int status = -1;
    pid_t got = 0;
    for (int waited = 0; waited < 30000 && got == 0; ++waited) {  // up to 30 s
      // WNOHANG gives 0 while the child still runs. An error gives -1, which also ends the wait
      // and, with status left at -1, fails the exit check below.
      got = ::waitpid(pid, &status, WNOHANG);
      if (got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (got == 0) {
      ++hung;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    } else {
      // A child that crashed is not counted as hung, but it still fails the test here.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
  }
  // The workers loop until this is set, so joining them first would never return.
  stop.store(true);
  for (auto& t : workers) t.join();
  return hung;
}

}  // namespace

// A host forks while its other threads read and write keys, make points and
// sign: the child finds the library's own locks free, so its key work ends.
TEST(KerrowThreads, AChildForkedBesideKeyWorkReadsKeys) {
  const kerrow::Curve& curve = kerrow::secp256k1();
  const std::string pem = kerrow::private_key_pem(curve, BigNum(12345));
  const std::string pub = kerrow::public_key_pem(*kerrow::PublicKey::from_secret(curve, BigNum(12345)));
  const kerrow::PrivateKey key(kerrow::PublicKey::from_secret(curve, BigNum(12345)), BigNum(12345));
  const Bytes digest(32, 7);
  struct Row {
    const char* what;
    // Runs in four threads and in the child at once, so it must not change shared state without a
    // lock. An expectation failing inside it would go unseen in the child, which exits with 0
    // regardless.
    std::function<void()> work;
  };
  const Row rows[] = {
      {"key files",
       [&] {
         (void)kerrow::read_private_key_pem(pem);
         (void)kerrow::read_public_key_pem(pub);
         (void)support::sha256(Bytes(64, 1));
         (void)kerrow::public_key_pem(*kerrow::PublicKey::from_secret(curve, BigNum(777)));
       }},
      // a secret's multiple draws the library's random blinding
      {"points and signatures",
       [&] {
         (void)kerrow::PublicKey::from_secret(curve, BigNum(777));
         (void)key.sign_digest(digest);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(children_that_hang(row.work), 0)
        << "a forked child waited for a lock of the library held by a thread it did not get";
  }
}
