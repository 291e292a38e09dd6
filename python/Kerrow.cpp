// Kerrow: ECDSA key files, key generation, the signing key, verification,
// compressed secp256k1 keys and the public key as C source.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "args/args.h"
#include "keys/kerrow.h"
#include "support/digest.h"
#include "platform/welkin.h"
#include "python/common/start_up.h"
#include "python/common/py_bytes.h"
#include "python/common/host_calls.h"
#include "python/common/log_binding.h"
#include "python/common/module_attrs.h"
#include "python/common/pyhost.h"
#include "python/common/host_gil.h"

namespace py = pybind11;
using kerrow::BigNum;
using kerrow::Bytes;

namespace {

// Goes through int.from_bytes because a key-sized number does not fit the C integer types pybind11
// converts. Both sides use least significant byte first, so the bytes 01 02 give 513, and empty
// input gives 0.
py::int_ to_pyint(const BigNum& v) {
  Bytes le = v.to_le();
  return py::module_::import("builtins")
      .attr("int")
      .attr("from_bytes")(flashpy::to_pybytes(le), "little");
}

BigNum from_pyint(py::handle h) {
  // bool passes this test, being a subclass of int, and counts as 0 or 1; a float or a string is
  // refused here.
  if (!py::isinstance<py::int_>(h))
    throw py::type_error("an integer is required, got " + flashpy::type_name_of(h));
  // Tested before the conversion, since to_bytes on a negative number would raise OverflowError in
  // place of this ValueError.
  if (h < py::int_(0)) throw py::value_error("negative numbers are not supported");
  // Rounds the bit count up to whole bytes: 256 bits need (256 + 7) / 8 = 32 bytes, 257 bits need
  // 33, and zero needs none, which leaves from_le an empty span.
  size_t nbytes = (h.attr("bit_length")().cast<size_t>() + 7) / 8;
  std::string le = h.attr("to_bytes")(nbytes, "little").cast<std::string>();
  return BigNum::from_le(std::span(reinterpret_cast<const uint8_t*>(le.data()), le.size()));
}

// A byte string argument: bytes or bytearray.
Bytes bytes_arg(py::handle h, const char* name) {
  // The size comes from the object and not from a terminator, so zero bytes inside a key or hash
  // are kept. The result is a copy, which lets callers release the GIL and still use it.
  if (PyBytes_Check(h.ptr())) {
    std::string_view s(PyBytes_AS_STRING(h.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(h.ptr())));
    return Bytes(s.begin(), s.end());
  }
  if (PyByteArray_Check(h.ptr())) {
    auto* p = reinterpret_cast<const uint8_t*>(PyByteArray_AS_STRING(h.ptr()));
    return Bytes(p, p + PyByteArray_GET_SIZE(h.ptr()));
  }
  throw py::type_error(std::string("argument '") + name + "' must be bytes, not " +
                       flashpy::type_name_of(h));
}

// Drops const because the key classes are registered with holders of non-const shared_ptr. The
// object is shared, not copied, and the Public_key and Private_key bindings offer no setter
// through which Python could alter it.
template <typename T>
std::shared_ptr<T> unconst(std::shared_ptr<const T> p) {
  return std::const_pointer_cast<T>(std::move(p));
}

py::object randrange_function() {
  return flashpy::function(
      [](py::handle a, py::handle b) {
        // Both bounds are converted while the GIL is held, so a bad argument raises before any
        // number is drawn; to_pyint runs after the GIL is back.
        BigNum lo = from_pyint(a), hi = from_pyint(b);
        return to_pyint(flashpy::without_gil([&] { return kerrow::randrange(lo, hi); }));
      },
      py::arg("a"), py::arg("b"), py::name("randrange"));
}

// The key state, read at each access of the module attribute.
const char* const kStateNames[] = {"secret", "pubkey", "privkey", "n", "randrange"};

// Each access takes one copy of the key state and answers from it alone. Reading secret and then n
// takes two copies, so a change of key between them can show values from two different keys.
py::object state_attr(const std::string& name) {
  const kerrow::KeyState st = flashpy::without_gil([] { return kerrow::key_state(); });
  if (name == "secret") return to_pyint(st.secret);
  // None stands for a part that is not set; secret above has no such case and is given as an
  // integer whatever the state. Both arms are wrapped in py::object because the conditional
  // operator needs one common type.
  if (name == "n") return st.n ? py::object(to_pyint(*st.n)) : py::object(py::none());
  if (name == "randrange") return st.randrange ? randrange_function() : py::object(py::none());
  if (name == "pubkey") return st.pubkey ? py::cast(unconst(st.pubkey)) : py::object(py::none());
  // The last case is not tested by name: whatever reaches this line is answered as privkey. A name
  // added to kStateNames therefore needs its own branch above.
  return st.privkey ? py::cast(unconst(st.privkey)) : py::object(py::none());
}

// A key-file reader that works with the GIL released.
auto reader(kerrow::Bytes (kerrow::KeyFileClass::*fn)(const std::string&) const) {
  // One wrapper serves the eight Get...Key... readers, which share a signature. The file is read
  // into native Bytes with the GIL released, and the Python bytes object is made from them once
  // the GIL is held again.
  return [fn](const kerrow::KeyFileClass& k, const std::string& path) {
    return flashpy::to_pybytes(flashpy::without_gil([&] { return (k.*fn)(path); }));
  };
}

}  // namespace

FLASHPY_MODULE(Kerrow, m) {
  flashpy::init_module(m);
  // The translator is local to this module: it does not turn a TestFailure that leaves a function
  // of another extension module into this Python class. As a subclass of RuntimeError the
  // exception is also caught by Python code that handles RuntimeError.
  py::register_local_exception<kerrow::TestFailure>(m, "TestFailure", PyExc_RuntimeError);
  py::module_::import("Tessary");
  for (const auto& [name, value] : welkin::PublicNames()) m.attr(name.c_str()) = value;
  flashpy::set_module_logger(m, std::make_shared<ventry::LogMgr>(), "");

  using kerrow::Point;
  using kerrow::PrivateKey;
  using kerrow::PublicKey;
  using kerrow::Signature;

  flashpy::class_<Point>(m, "Point")
      .def("x", [](const Point& p) { return to_pyint(p.x); })
      .def("y", [](const Point& p) { return to_pyint(p.y); });

  flashpy::class_<Signature>(m, "Signature")
      .def(py::init([](py::handle r, py::handle s) { return Signature{from_pyint(r), from_pyint(s)}; }),
           py::arg("r"), py::arg("s"))
      .def_property_readonly("r", [](const Signature& sg) { return to_pyint(sg.r); })
      .def_property_readonly("s", [](const Signature& sg) { return to_pyint(sg.s); });

  // A Private_key keeps a share in its Public_key, so the holder must be shared_ptr, and the
  // public half stays alive after the host drops its own reference.
  flashpy::class_<PublicKey, std::shared_ptr<PublicKey>>(m, "Public_key")
      .def(py::init([](const std::string& curve_type, py::handle x, py::handle y) {
             return std::make_shared<PublicKey>(kerrow::curve_for(curve_type), from_pyint(x), from_pyint(y));
           }),
           py::arg("curve_type"), py::arg("x"), py::arg("y"))
      .def_property_readonly("curve_type", [](const PublicKey& k) { return std::string(k.curve().curve_type); })
      .def_property_readonly("point", [](const PublicKey& k) { return k.point(); })
      .def(
          "verifies",
          [](const PublicKey& k, py::handle hash, const Signature& sig) {
            BigNum h = from_pyint(hash);
            return flashpy::without_gil([&] { return k.verifies(h, sig); });
          },
          py::arg("hash"), py::arg("signature"));

  flashpy::class_<PrivateKey, std::shared_ptr<PrivateKey>>(m, "Private_key")
      .def(py::init([](std::shared_ptr<PublicKey> pub, py::handle secret) {
             return std::make_shared<PrivateKey>(std::move(pub), from_pyint(secret));
           }),
           py::arg("public_key"), py::arg("secret_multiplier"))
      .def_property_readonly("public_key", [](const PrivateKey& k) { return unconst(k.public_key()); })
      .def_property_readonly("secret_multiplier", [](const PrivateKey& k) { return to_pyint(k.secret_multiplier()); })
      .def(
          "sign",
          [](const PrivateKey& k, py::handle hash, py::handle random_k) {
            // The caller supplies random_k. ECDSA needs a fresh, secret value for each signature:
            // two different hashes signed with the same one allow the private multiplier to be
            // computed.
            BigNum h = from_pyint(hash), rk = from_pyint(random_k);
            return flashpy::without_gil([&] { return k.sign(h, rk); });
          },
          py::arg("hash"), py::arg("random_k"));

  // Registered as computed attributes, because a plain m.attr would freeze the state as it was at
  // import.
  flashpy::def_read_attrs(m, kStateNames, state_attr);

  m.def(
      "getint",
      [](py::handle data) -> py::object {
        if (PyBytes_Check(data.ptr()) || PyByteArray_Check(data.ptr()))
          return to_pyint(kerrow::getint(bytes_arg(data, "data")));
        if (!py::hasattr(data, "__len__"))
          throw py::attribute_error("'" + flashpy::type_name_of(data) + "' object has no attribute '__len__'");
        // Any other sequence of integers, elements not masked.
        py::object total = py::int_(0);
        size_t len = py::len(data);
        // Element i is shifted left by 8 * i bits and added with Python integers, so no fixed
        // width limits the sum. [1, 2] gives 1 + 512 = 513, and an element above 255 carries into
        // the next place: [256, 1] gives 256 + 256 = 512.
        for (size_t i = 0; i < len; ++i) total = total + (py::object(data[py::int_(i)]) << py::int_(8 * i));
        return total;
      },
      py::arg("data"));

  m.def(
      "bytes_to_hexstring",
      [](py::handle s) -> std::string {
        if (PyBytes_Check(s.ptr()) || PyByteArray_Check(s.ptr())) return kerrow::bytes_to_hexstring(bytes_arg(s, "s"));
        std::string out;
        // The precision pads to two digits but does not cut: 5 gives "05" and 300 gives "12c", so
        // items above 255 make the text longer.
        py::str f("%.2x");
        for (py::handle item : s) {
          if (!py::isinstance<py::int_>(item))
            throw py::type_error("%x format: an integer is required, not " + flashpy::type_name_of(item));
          out += py::str(f.attr("__mod__")(item)).cast<std::string>();
        }
        return out;
      },
      py::arg("s"));

  using kerrow::KeyFileClass;
  flashpy::class_<KeyFileClass>(m, "KeyFileClass")
      .def(py::init<const std::string&>(), py::arg("curve_type"))
      .def_property("pemfiletype", &KeyFileClass::pemfiletype, &KeyFileClass::set_pemfiletype)
      .def_property_readonly("num_bytes", &KeyFileClass::num_bytes)
      .def_property_readonly("nist_curve", [](const KeyFileClass& k) { return std::string(k.curve().name); })
      .def_property_readonly("hash_func", [](const KeyFileClass& k) { return std::string(k.curve().hash == support::DigestAlg::Sha224 ? "sha224" : "sha256"); })
      .def_property(
          "testfile",
          [](const KeyFileClass& k) {
            auto t = k.testfile();
            // An unset value raises AttributeError, which makes hasattr false, as for an attribute
            // never assigned. The setter takes None as well and hands it on as an empty optional.
            if (!t) throw py::attribute_error("'KeyFileClass' object has no attribute 'testfile'");
            return *t;
          },
          [](KeyFileClass& k, std::optional<int64_t> v) { k.set_testfile(v); })
      .def("SetTestFile", &KeyFileClass::SetTestFile, py::arg("org_fname"), py::arg("set_fname"))
      .def("GetPrivKeyUnion", reader(&KeyFileClass::GetPrivKeyUnion), py::arg("keyfilesel"))
      .def("GetPubKeyUnion", reader(&KeyFileClass::GetPubKeyUnion), py::arg("keyfilesel"))
      .def("GetPrivKeyFromRawFile", reader(&KeyFileClass::GetPrivKeyFromRawFile), py::arg("keyfile"))
      .def("GetPubKeyFromRawFile", reader(&KeyFileClass::GetPubKeyFromRawFile), py::arg("keyfile"))
      .def("GetPrivKeyFromPemFile", reader(&KeyFileClass::GetPrivKeyFromPemFile), py::arg("keyfile"))
      .def("GetPubKeyFromPemFile", reader(&KeyFileClass::GetPubKeyFromPemFile), py::arg("keyfile"))
      .def("GetPrivKeyFromFile", reader(&KeyFileClass::GetPrivKeyFromFile), py::arg("keyfile"))
      .def("GetPubKeyFromFile", reader(&KeyFileClass::GetPubKeyFromFile), py::arg("keyfile"))
      .def("GenPrivKeyRawFile", flashpy::released(&KeyFileClass::GenPrivKeyRawFile), py::arg("keyfile"), py::arg("private_key"))
      .def("GenPubKeyRawFile", flashpy::released(&KeyFileClass::GenPubKeyRawFile), py::arg("keyfile"), py::arg("public_key"))
      .def("GenPrivKeyPemFile", flashpy::released(&KeyFileClass::GenPrivKeyPemFile), py::arg("keyfile"), py::arg("private_key"))
      .def("GenPubKeyPemFile", flashpy::released(&KeyFileClass::GenPubKeyPemFile), py::arg("keyfile"), py::arg("public_key"))
      .def("GenPrivKeyFile", flashpy::released(&KeyFileClass::GenPrivKeyFile), py::arg("keyfile"), py::arg("private_key"))
      .def("GenPubKeyFile", flashpy::released(&KeyFileClass::GenPubKeyFile), py::arg("keyfile"), py::arg("public_key"));
  // Python gets a pointer to the C++ library's own object without owning it, so a pemfiletype set
  // through tKeyFileCls reaches the very instance C++ code gets from that function. Under an
  // owning policy Python would delete an object that was never given to it to free.
  m.attr("tKeyFileCls") = py::cast(&kerrow::tKeyFileCls(), py::return_value_policy::reference);

  using args::Args;
  m.def("GenKeyUnion", flashpy::released(&kerrow::GenKeyUnion), py::arg("keyfile"));
  // The key functions read the host's record by the fields each one reads.
  using flashpy::FieldsOf;
  constexpr auto reading = flashpy::HostCall::kRead;
  // the generators answer the host None
  flashpy::def_host_call(m, "GenKeyUnionGeneral", FieldsOf("GenKeyUnionGeneral", reading),
                         [](const Args& a, const std::string& f) { kerrow::GenKeyUnionGeneral(a, f); },
                         py::arg("args"), py::arg("keyfile"));
  m.def("GenKeyPair", flashpy::released(&kerrow::GenKeyPair), py::arg("privkeyfile"), py::arg("pubkeyfile"));
  flashpy::def_host_call(
      m, "GenKeyPairGeneral", FieldsOf("GenKeyPairGeneral", reading),
      [](const Args& a, const std::string& priv, const std::string& pub) { kerrow::GenKeyPairGeneral(a, priv, pub); },
      py::arg("args"), py::arg("privkeyfile"), py::arg("pubkeyfile"));
  // The result may be absent, so it goes through opt_pybytes; on_host_record is called by hand, in
  // place of def_host_call, to put that conversion around it.
  m.def(
      "GetPubkey",
      [](py::object a, const std::string& f) {
        return flashpy::opt_pybytes(flashpy::on_host_record("GetPubkey", FieldsOf("GetPubkey", reading), a,
                                                            [&](const Args& c) { return kerrow::GetPubkey(c, f); }));
      },
      py::arg("args"), py::arg("keyfile"));
  m.def(
      "GetPubkeyGeneral",
      [](py::object a, const std::string& f) {
        return flashpy::opt_pybytes(flashpy::on_host_record(
            "GetPubkeyGeneral", FieldsOf("GetPubkeyGeneral", reading), a,
            [&](const Args& c) { return kerrow::GetPubkeyGeneral(c, f); }));
      },
      py::arg("args"), py::arg("keyfile"));
  flashpy::def_host_call(m, "GenKeyCSrcFile", FieldsOf("GenKeyCSrcFile", reading), &kerrow::GenKeyCSrcFile,
                         py::arg("args"));

  m.def(
      "compress_pubk_ecdsa256k1",
      [](py::handle k) { return flashpy::to_pybytes(kerrow::compress_pubk_ecdsa256k1(bytes_arg(k, "public_key"))); },
      py::arg("public_key"));
  m.def(
      "decompress_pubk_ecdsa256k1",
      [](py::handle k) {
        if (k.is_none()) throw py::type_error("object of type 'NoneType' has no len()");
        // The exact check admits neither bytearray nor a subclass of bytes, so this function is
        // stricter than compress_pubk_ecdsa256k1, which accepts all that bytes_arg does.
        if (!PyBytes_CheckExact(k.ptr()))
          throw py::type_error("Argument 'compressed_pubkey' has incorrect type (expected bytes, got " + flashpy::type_name_of(k) +
                               ")");
        Bytes in = bytes_arg(k, "compressed_pubkey");
        return flashpy::to_pybytes(flashpy::without_gil([&] { return kerrow::decompress_pubk_ecdsa256k1(in); }));
      },
      py::arg("compressed_pubkey"));

  m.def(
      "ECCInitUnion", flashpy::released([](const std::string& f) { kerrow::ECCInitUnion(f); }), py::arg("keyfile"));
  // args is accepted and not read, so any object, None included, will do; only the two paths are
  // passed on. ECCInitPairGeneral is the form that reads the record.
  m.def(
      "ECCInitPair",
      [](py::object, const std::string& priv, const std::string& pub) {
        return flashpy::without_gil([&] { kerrow::ECCInitPair(priv, pub); });
      },
      py::arg("args"), py::arg("privkeyfile"), py::arg("pubkeyfile"));
  flashpy::def_host_call(m, "ECCInitUnionGeneral", FieldsOf("ECCInitUnionGeneral", reading),
                         [](const Args& c, const std::string& f) { kerrow::ECCInitUnionGeneral(c, f); },
                         py::arg("args"), py::arg("keyfile"));
  flashpy::def_host_call(
      m, "ECCInitPairGeneral", FieldsOf("ECCInitPairGeneral", reading),
      [](const Args& c, const std::string& priv, const std::string& pub) { kerrow::ECCInitPairGeneral(c, priv, pub); },
      py::arg("args"), py::arg("privkeyfile"), py::arg("pubkeyfile"));
  flashpy::def_host_call(m, "ECCInit", FieldsOf("ECCInit", reading),
                         [](const Args& c, const std::string& keytype) { kerrow::ECCInit(c, keytype); },
                         py::arg("args"), py::arg("keytype"));

  m.def(
      "bytes_to_signature_raw",
      [](const std::string& curve_type, py::handle sig) -> py::object {
        Bytes b = bytes_arg(sig, "signature_bytes");
        const auto s = flashpy::without_gil([&] { return kerrow::bytes_to_signature_raw(curve_type, b); });
        // An empty result becomes None, so the host has to test for it before reading r or s.
        return s ? py::cast(*s) : py::object(py::none());
      },
      py::arg("curve_type"), py::arg("signature_bytes"));
  m.def(
      "ECCRawVerifySign",
      [](const std::string& curve_type, py::handle pub, py::handle hash, py::handle sig) {
        // All three are type-checked and copied under the GIL, and each error names its own
        // argument; only then does the verification run without the GIL.
        Bytes p = bytes_arg(pub, "pubkey_bytes"), h = bytes_arg(hash, "hash_bytes"), s = bytes_arg(sig, "sign_bytes");
        return flashpy::without_gil([&] { return kerrow::ECCRawVerifySign(curve_type, p, h, s); });
      },
      py::arg("curve_type"), py::arg("pubkey_bytes"), py::arg("hash_bytes"), py::arg("sign_bytes"));
}
