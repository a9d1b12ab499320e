// korvane.sealkit.sealengine: PKCS#1 and PKCS#7 signatures with a PKCS#12
// file, certificate description, key pairs and CSRs. Each operation leaves a
// return code for the calling thread in the module's `_local.error_code`.
#include <string>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <openssl/obj_mac.h>

#include "runtime/method.hpp"

#include "crypto/base64.hpp"
#include "crypto/certificate.hpp"
#include "crypto/csr.hpp"
#include "crypto/digest.hpp"
#include "crypto/error.hpp"
#include "crypto/file_reader.hpp"
#include "crypto/keys.hpp"
#include "crypto/pkcs12.hpp"
#include "crypto/signature.hpp"
#include "sealkit/argcheck.hpp"
#include "runtime/exceptions.hpp"
#include "runtime/gil_release.hpp"
#include "runtime/json_values.hpp"
#include "runtime/module_setup.hpp"
#include "runtime/pyops.hpp"
#include "runtime/python_class.hpp"
#include "runtime/text.hpp"
#include "runtime/names.hpp"
#include "runtime/allocation.hpp"

namespace nb = nanobind;
using korvane::bind::attribute;
using korvane::bind::CaughtFailure;
using korvane::bind::interned;
using korvane::bind::Owned;
using korvane::bind::static_method;
namespace crypto = korvane::crypto;
using korvane::bind::utf8_of;
using korvane::bind::utf8_view;
using korvane::bind::sealkit::Accepts;
using korvane::bind::sealkit::check_argument;
using namespace nb::literals;

namespace {

// Exposes SealEngine, a plain class whose static methods sign text with a PKCS#12 file's key,
// describe a certificate, and make key pairs and CSRs, answering "" or {} on a handled failure.
// Each operation checks its arguments' exact types, sets the calling thread's code to the error
// code, and sets the success code only at the very end, so a failure part-way never reads as
// success. The codes are the ErrCode values copied into `codes` at load, while `_local`,
// `test_mode` and SealEngine itself are read from the module dict at each call, so the program may
// rebind them. A failure is caught as a CaughtFailure and handled after its catch block: it is
// mapped to a code by its Python type, or raised again in test mode and for errors that are not
// Exception.
struct Codes {
    nb::object success, error, cert_not_found, invalid_cert, invalid_param;
};

// Set once at module load; the module lives for the rest of the process.
Codes* codes = nullptr;
// Borrowed: module_value reads names straight from this dict, so a module-level __getattr__ or a
// descriptor plays no part in finding `_local`, `test_mode` or SealEngine.
PyObject* module_dict = nullptr;

Owned module_value(const char* name) {
    // PyDict_GetItem answers a borrowed pointer and sets no error when the name is absent; the
    // borrow below takes a reference of its own, so the value outlives a later rebinding of the
    // name.
    PyObject* value = PyDict_GetItem(module_dict, interned(name).ptr());
    if (value == nullptr) throw nb::attribute_error(("module has no attribute " + std::string(name)).c_str());
    return nb::borrow(value);
}

// `_local` is a threading.local, so each thread sees only the code its own last operation set.
void set_code(nb::handle code) { korvane::bind::set_attribute<"error_code">(module_value("_local"), code); }

// Read at every call with Python truth, so setting `test_mode` on the module takes effect at once.
bool test_mode() { return korvane::bind::truthy(module_value("test_mode")); }

// A failure kept by its catch block, raised after it; an OSError names `filename`.
[[noreturn]] void raise(CaughtFailure failure, nb::handle filename = nb::none()) {
    // raise_failure makes the captured failure the current Python error; the throw then carries it
    // out as nb::python_error, which also keeps the promise of [[noreturn]].
    korvane::bind::raise_failure(std::move(failure), filename);
    throw nb::python_error();
}

// Subclasses match too: a FileNotFoundError is an OSError, and a UnicodeEncodeError is a
// ValueError.
bool is_a(nb::handle error, PyObject* type) { return PyErr_GivenExceptionMatches(error.ptr(), type) != 0; }

// The UTF-8 of a password: the UnicodeEncodeError it may raise would carry
// the whole password as its `object` (shown by repr), so that is masked.
void password_into(nb::handle password, crypto::SecureBytes& out) {
    // Kept so the masked error is built after the catch block, with no exception in flight.
    CaughtFailure unencodable;
    try {
        // The view points into the str; assign copies its bytes into the secure buffer.
        out.buffer().assign(utf8_view(password));
        return;
    } catch (nb::python_error& e) {
        // Any other error leaves as it is.
        if (!e.matches(PyExc_UnicodeEncodeError)) throw;
        unencodable = korvane::bind::caught_failure();
    }
    const Owned error = unencodable.exception();
    // One '*' per code point, so the original error's start and end still index the same places:
    // for "ab" followed by a lone surrogate, the text is "***" with start 2 and end 3.
    nb::str masked(std::string(static_cast<size_t>(PyUnicode_GetLength(password.ptr())), '*').c_str());
    // Builds UnicodeEncodeError(encoding, masked, start, end, reason) by calling the class; once
    // `error` and `unencodable` are gone, nothing here holds the error that carried the password.
    Owned replacement =
        korvane::bind::call_or_park(PyExc_UnicodeEncodeError, attribute<"encoding">(error), masked,
                                    attribute<"start">(error), attribute<"end">(error), attribute<"reason">(error));
    PyErr_SetObject(PyExc_UnicodeEncodeError, replacement.ptr());
    throw nb::python_error();
}

// Upper-cases with Python's own rules; a name with no UTF-8 form names no hash.
const EVP_MD* digest_for(nb::handle name) {
    // Python's own str.upper, so "sha256" becomes "SHA256"; check_argument has already refused any
    // str subclass.
    Owned upper = korvane::bind::call_method<"upper">(name);
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(upper.ptr(), &size);
    if (data == nullptr) {
        korvane::bind::drop_error();
        // MissingAttribute is the kind generate_csr turns into invalid_param.
        throw crypto::CryptoError(crypto::FailureKind::MissingAttribute, "unknown hash algorithm");
    }
    return crypto::digest_by_name(std::string_view(data, static_cast<size_t>(size)));
}

crypto::FileContents read_file(const std::string& path) {
    // The GIL is let go for the blocking read; only the C++ copy of the path is used.
    korvane::bind::GilRelease release;
    return crypto::read_capped_file(path);
}

crypto::Pkcs12Bundle decode(const crypto::FileContents& file, const crypto::SecureBytes& password) {
    // The GIL is let go while OpenSSL decodes; file and password are C++ buffers.
    korvane::bind::OpenSslGilRelease release;
    return crypto::decode_pkcs12(file.bytes, password);
}

// Steps 2 to 4/5 of both signatures; every failure leaves as an exception.
std::string pfx_signature(bool pkcs7, nb::handle pfx_file, nb::handle pfx_password, nb::handle hash_algorithm,
                          nb::handle plaintext, nb::handle detached) {
    // A path that cannot be converted raises at once, before any file is read.
    std::string path = korvane::bind::file_path_bytes(pfx_file);
    crypto::FileContents file;
    CaughtFailure unread;
    try {
        file = read_file(path);
    } catch (...) {
        // Captured and raised outside the catch block, with the path object the caller gave as the
        // OSError's filename.
        unread = korvane::bind::caught_failure();
    }
    if (unread) raise(std::move(unread), pfx_file);
    crypto::SecureBytes password;
    // The password is encoded only after the file has been read, so a missing file is reported
    // before a password that cannot be encoded.
    password_into(pfx_password, password);
    crypto::Pkcs12Bundle bundle = decode(file, password);
    const EVP_MD* md = digest_for(hash_algorithm);
    // For PKCS#1, `detached` is never looked at; for PKCS#7 its truth is taken, and -1 means its
    // __bool__ raised.
    int detach = pkcs7 ? PyObject_IsTrue(detached.ptr()) : 0;
    if (detach < 0) throw nb::python_error();
    // Copied out while the GIL is still held; the str may not be touched once it is let go.
    std::string data = utf8_of(plaintext);
    // Everything the signing uses from here on is C++-owned: the bundle, the digest and the copied
    // text.
    korvane::bind::OpenSslGilRelease release;
    if (pkcs7) return crypto::pkcs7_sign(bundle.cert.get(), bundle.key.get(), md, data, detach == 1);
    return crypto::rsa_pkcs1_sign(bundle.key.get(), md, data);
}

// Sets the code of the failure's handler and answers "", or in test mode
// passes the failure on; interrupts and exit requests pass through with the
// error code left.
std::string handle_failure(CaughtFailure failure) {
    const Owned error = failure.exception();
    // A KeyboardInterrupt or SystemExit is not an Exception and passes through with the error code
    // left as set; in test mode every failure passes through.
    if (!is_a(error, PyExc_Exception) || test_mode()) raise(std::move(failure));
    // OSError and ValueError, which include the masked UnicodeEncodeError of a password, give
    // cert_not_found; AttributeError gives invalid_param; any other Exception, such as a
    // TypeError, gives the error code.
    if (is_a(error, PyExc_OSError) || is_a(error, PyExc_ValueError)) set_code(codes->cert_not_found);
    else if (is_a(error, PyExc_AttributeError)) set_code(codes->invalid_param);
    else set_code(codes->error);
    return std::string();
}

std::string sign_operation(bool pkcs7, nb::handle pfx_file, nb::handle pfx_password, nb::handle hash_algorithm,
                           nb::handle plaintext, nb::handle detached) {
    // Any TypeError here leaves before set_code, so the previous operation's code stays as it was.
    check_argument("pfx_file", pfx_file, Accepts::Str);
    check_argument("pfx_password", pfx_password, Accepts::Str);
    check_argument("hash_algorithm", hash_algorithm, Accepts::Str);
    check_argument("plaintext", plaintext, Accepts::Str);
    // From here on, any failure that escapes leaves this code behind.
    set_code(codes->error);
    std::string signature;
    CaughtFailure failure;
    try {
        signature = pfx_signature(pkcs7, pfx_file, pfx_password, hash_algorithm, plaintext, detached);
    } catch (...) {
        failure = korvane::bind::caught_failure();
    }
    // A handled failure answers "" and has already set its code.
    if (failure) return handle_failure(std::move(failure));
    set_code(codes->success);
    // The raw signature bytes, as base64 text.
    return crypto::base64_encode(signature);
}

// parse_cert's certificate from the PKCS#12 source; no certificate answers null.
crypto::X509Ptr certificate_from_pfx(nb::handle pfx_file, nb::handle pfx_password) {
    // No failure is caught here; parse_cert's catch sorts them.
    std::string path = korvane::bind::file_path_bytes(pfx_file);
    crypto::FileContents file = read_file(path);
    crypto::SecureBytes password;
    password_into(pfx_password, password);
    // Only the certificate is kept; the bundle and its key are freed when the statement ends, and
    // the certificate is null when the file holds none.
    return std::move(decode(file, password).cert);
}

nb::dict describe(X509* cert) {
    crypto::CertificateDescription d = crypto::describe_certificate(cert);
    nb::dict info = korvane::bind::empty_dict();
    info["subject"] = d.subject;
    info["issuer"] = d.issuer;
    // Parsed from decimal text into a Python int, so a serial far wider than 64 bits, such as
    // 123456789012345678901234567890, keeps its exact value.
    info["serial_number"] = nb::steal(PyLong_FromString(d.serial_decimal.c_str(), nullptr, 10));
    info["version"] = d.version;
    info["public_key"] = d.public_key_pem;
    info["not_valid_before"] = d.not_valid_before;
    info["not_valid_after"] = d.not_valid_after;
    info["signature_algorithm"] = d.signature_algorithm;
    info["signature_hash_algorithm"] = d.signature_hash_algorithm;
    info["signature"] = d.signature_hex;
    return info;
}

nb::dict parse_cert(nb::handle pfx_file, nb::handle pfx_password, nb::handle base64_cert) {
    check_argument("pfx_file", pfx_file, Accepts::StrOrNone);
    check_argument("pfx_password", pfx_password, Accepts::StrOrNone);
    check_argument("base64_cert", base64_cert, Accepts::StrOrNone);
    set_code(codes->error);
    crypto::X509Ptr cert;
    // Both file and password must be given for the PKCS#12 path, which then takes precedence;
    // base64_cert is read only when they are not both given.
    if (!pfx_file.is_none() && !pfx_password.is_none()) {
        CaughtFailure failure;
        try {
            cert = certificate_from_pfx(pfx_file, pfx_password);
        } catch (...) {
            failure = korvane::bind::caught_failure();
        }
        if (failure) {
            const Owned error = failure.exception();
            // Anything but OSError or ValueError, such as a TypeError for a bad path, is raised
            // with the error code left.
            if (!is_a(error, PyExc_OSError) && !is_a(error, PyExc_ValueError)) raise(std::move(failure));
            set_code(codes->cert_not_found);
            return korvane::bind::empty_dict();
        }
    } else if (!base64_cert.is_none()) {
        // Non-ASCII text is a ValueError before any decoding, and the code stays the error code.
        if (!PyUnicode_IS_ASCII(base64_cert.ptr()))
            throw nb::value_error("string argument should contain only ASCII characters");
        std::string der;
        std::optional<std::string> undecodable;
        try {
            // ASCII text has the same bytes in UTF-8, so the cast gives the text unchanged.
            der = crypto::base64_decode_lenient(nb::cast<std::string>(base64_cert));
        } catch (const crypto::Base64Error& e) {
            undecodable = e.what();
        }
        if (undecodable) {
            // Raised as binascii.Error with the decoder's message; the type is taken from the
            // instance, and the module is imported only on this path.
            Owned error = korvane::bind::call_or_park(korvane::bind::imported<"Error">("binascii"),
                                                      nb::str(undecodable->c_str()));
            // The code stays the error code here, because this path raises rather than answering
            // {}.
            PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
            throw nb::python_error();
        }
        bool invalid = false;
        try {
            cert = crypto::parse_der_certificate(der);
        } catch (const crypto::CryptoError&) {
            invalid = true;
        }
        if (invalid) {
            // Base64 that decodes but does not hold a parsable DER certificate.
            set_code(codes->invalid_cert);
            return korvane::bind::empty_dict();
        }
    } else {
        // Neither a full PKCS#12 pair nor base64 text was given.
        set_code(codes->invalid_param);
        return korvane::bind::empty_dict();
    }
    if (!cert) {
        set_code(codes->cert_not_found);
        return korvane::bind::empty_dict();
    }
    // Described before the success code is set, so a failure while describing leaves the error
    // code.
    nb::dict info = describe(cert.get());
    set_code(codes->success);
    return info;
}

nb::str generate_key_pair(nb::handle key_length) {
    // The check is on exact type, so True is refused like any other non-int.
    check_argument("key_length", key_length, Accepts::IntOrNone);
    set_code(codes->error);
    if (key_length.is_none()) {
        set_code(codes->invalid_param);
        return nb::str("");
    }
    int overflow = 0;
    // A value beyond long long, such as 2**70, sets `overflow` and gives invalid_param without
    // asking key_choice_for_length, which answers nothing for a length it does not offer.
    long long length = PyLong_AsLongLongAndOverflow(key_length.ptr(), &overflow);
    std::optional<crypto::KeyChoice> choice = overflow ? std::nullopt : crypto::key_choice_for_length(length);
    if (!choice) {
        set_code(codes->invalid_param);
        return nb::str("");
    }
    crypto::PkeyPtr key;
    bool refused = false;
    try {
        // The release ends inside the try block, so the GIL is held again before the catch block
        // runs.
        korvane::bind::OpenSslGilRelease release;
        key = crypto::generate_key(*choice);
    } catch (const crypto::CryptoError& e) {
        // Only InvalidValue becomes a handled "" answer; any other kind propagates, with the error
        // code already set.
        if (e.kind() != crypto::FailureKind::InvalidValue) throw;
        refused = true;
    }
    if (refused) {
        set_code(codes->error);
        return nb::str("");
    }
    nb::dict pair = korvane::bind::empty_dict();
    crypto::SecureBytes private_pem = crypto::private_key_pem(key.get());
    // The private PEM stays in SecureBytes until it is copied into the Python str.
    pair["private_key"] = nb::str(private_pem.view().data(), private_pem.size());
    pair["public_key"] = crypto::public_key_pem(key.get());
    // The JSON keeps the dict's insertion order: private_key first, then public_key.
    nb::object text = korvane::bind::json_dumps(pair);
    set_code(codes->success);
    return nb::str(text);
}

struct SubjectKey {
    const char* key;
    int nid;
};

// The order of this table does not shape the name; the entries follow the subject dict's order.
constexpr SubjectKey kSubjectKeys[] = {
    {"COUNTRY_NAME", NID_countryName},
    {"STATE_OR_PROVINCE_NAME", NID_stateOrProvinceName},
    {"LOCALITY_NAME", NID_localityName},
    {"ORGANIZATION_NAME", NID_organizationName},
    {"ORGANIZATIONAL_UNIT_NAME", NID_organizationalUnitName},
    {"COMMON_NAME", NID_commonName},
    {"EMAIL_ADDRESS", NID_pkcs9_emailAddress},
};

// The name entries of `subject` in its order; keys outside the table are skipped.
crypto::NameEntries subject_entries(nb::handle subject) {
    crypto::NameEntries entries;
    // No subject gives an empty name.
    if (subject.is_none()) return entries;
    for (auto [key, value] : nb::borrow<nb::dict>(subject)) {
        // A key that is not text is skipped, and so is a text key outside the table, before its
        // value is looked at: for {"COMMON_NAME": "x", "foo": 1}, only one entry is made.
        if (!PyUnicode_Check(key.ptr())) continue;
        for (const auto& known : kSubjectKeys) {
            if (PyUnicode_CompareWithASCIIString(key.ptr(), known.key) != 0) continue;
            // Only a known key's value must be a str; a str subclass is accepted here.
            if (!PyUnicode_Check(value.ptr())) {
                std::string message =
                    std::string("subject value of ") + known.key + " must be str, not " + Py_TYPE(value.ptr())->tp_name;
                throw nb::type_error(message.c_str());
            }
            entries.emplace_back(known.nid, utf8_of(value));
            break;
        }
    }
    return entries;
}

nb::str generate_csr(nb::handle key_length, nb::handle hash_algorithm, nb::handle subject) {
    check_argument("key_length", key_length, Accepts::IntOrNone);
    check_argument("hash_algorithm", hash_algorithm, Accepts::StrOrNone);
    check_argument("subject", subject, Accepts::DictOrNone);
    set_code(codes->error);
    // Looked up on the class at every call: the program may have replaced it.
    korvane::bind::Owned pair_text =
        korvane::bind::call_method<"generate_key_pair">(module_value("SealEngine"), key_length);
    // The inner call leaves its own code; a failure from here on must not look like success.
    set_code(codes->error);
    nb::object pair;
    CaughtFailure unreadable;
    try {
        // Only ValueError is caught: the "" that generate_key_pair answers for a bad length fails
        // to parse, so generate_csr then gives invalid_cert.
        pair = korvane::bind::json_loads(pair_text);
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_ValueError)) throw;
        unreadable = korvane::bind::caught_failure();
    }
    if (unreadable) {
        set_code(codes->invalid_cert);
        return nb::str("");
    }
    // Any other shape of answer from a replaced generate_key_pair leaves as an exception, with the
    // error code set.
    nb::object private_pem = pair["private_key"];
    nb::object public_pem = pair["public_key"];
    crypto::SecureBytes pem;
    // str() of the value, then its UTF-8, copied into the secure buffer.
    pem.buffer().assign(utf8_view(nb::str(private_pem)));
    crypto::PkeyPtr key = crypto::load_private_key_pem(pem);

    const EVP_MD* md = nullptr;
    bool no_hash = hash_algorithm.is_none();
    if (!no_hash) {
        try {
            md = digest_for(hash_algorithm);
        } catch (const crypto::CryptoError& e) {
            // MissingAttribute, which digest_for throws for a name with no UTF-8 form, gives
            // invalid_param; any other CryptoError propagates.
            if (e.kind() != crypto::FailureKind::MissingAttribute) throw;
            no_hash = true;
        }
    }
    if (no_hash) {
        set_code(codes->invalid_param);
        return nb::str("");
    }

    // Built only after the key and the hash are settled, so a subject value of the wrong type
    // raises after a key has been made.
    crypto::X509NamePtr name = crypto::build_name(subject_entries(subject));
    std::string csr;
    bool refused = false;
    try {
        // As in key generation, the GIL is held again before any catch block runs.
        korvane::bind::OpenSslGilRelease release;
        csr = crypto::build_csr_pem(key.get(), md, name.get());
    } catch (const crypto::CryptoError& e) {
        if (e.kind() != crypto::FailureKind::InvalidValue) throw;
        refused = true;
    }
    if (refused) {
        set_code(codes->error);
        return nb::str("");
    }
    nb::dict request = korvane::bind::empty_dict();
    // The same PEM objects the key-pair call answered, with the CSR PEM added.
    request["private_key"] = private_pem;
    request["public_key"] = public_pem;
    request["csr"] = csr;
    nb::object text = korvane::bind::json_dumps(request);
    set_code(codes->success);
    return nb::str(text);
}

nb::object get_error_code() {
    // No code yet on this thread: the error code.
    Owned code = korvane::bind::attribute_or(module_value("_local"), interned<"error_code">(), nb::handle());
    if (!code.is_valid()) return codes->error;
    // An exact int is required, so a bool or another value set on `_local` raises TypeError.
    if (Py_TYPE(code.ptr()) != &PyLong_Type) {
        std::string message = std::string("error_code must be int, not ") + Py_TYPE(code.ptr())->tp_name;
        throw nb::type_error(message.c_str());
    }
    return std::move(code).object();  // the operation's answer
}

}  // namespace

NB_MODULE(sealengine, m) {
    // The codes are copied from ErrCode once, so rebinding ErrCode's attributes later does not
    // change which objects the operations set.
    nb::object err_code = nb::module_::import_("korvane.sealkit.error_code").attr(interned<"ErrCode">());
    codes =
        new Codes{err_code.attr(interned<"VX_RTN_SUCCESS">()), err_code.attr(interned<"VX_RTN_ERROR">()),
                  err_code.attr(interned<"VX_RTN_CERT_NOT_FOUND">()), err_code.attr(interned<"VX_RTN_INVALID_CERT">()),
                  err_code.attr(interned<"VX_RTN_INVALID_PARAM">())};
    // Borrowed from the module for module_value.
    module_dict = m.attr(interned<"__dict__">()).ptr();

    // A threading.local instance: an attribute set on it by one thread is not seen by another.
    m.attr(interned<"_local">()) = nb::module_::import_("threading").attr(interned<"local">())();
    // False by default; set true, every failure is raised instead of being turned into a code.
    m.attr(interned<"test_mode">()) = false;

    nb::dict attrs = korvane::bind::empty_dict();
    attrs["__doc__"] = "Certificate signing, key pairs and CSRs; each operation leaves a per-thread return code.";
    // `.none()` lets None reach check_argument, so its TypeError names the argument and the
    // expected type; the PKCS#1 path passes False for `detached`, which is never read.
    attrs["sign_pkcs1"] = static_method(nb::cpp_function(
        [](nb::handle pfx_file, nb::handle pfx_password, nb::handle hash_algorithm, nb::handle plaintext) {
            return sign_operation(false, pfx_file, pfx_password, hash_algorithm, plaintext, Py_False);
        },
        nb::name("sign_pkcs1"), "pfx_file"_a.none(), "pfx_password"_a.none(), "hash_algorithm"_a.none(),
        "plaintext"_a.none(),
        nb::sig("def sign_pkcs1(pfx_file: str, pfx_password: str, hash_algorithm: str, plaintext: str) -> str"),
        "RSA PKCS#1 v1.5 signature of `plaintext` with the key of the PKCS#12 file, in base64; \"\" on failure."));
    // `detached` defaults to False, an unattached signature.
    attrs["sign_pkcs7"] = static_method(nb::cpp_function(
        [](nb::handle pfx_file, nb::handle pfx_password, nb::handle hash_algorithm, nb::handle plaintext,
           nb::handle detached) {
            return sign_operation(true, pfx_file, pfx_password, hash_algorithm, plaintext, detached);
        },
        nb::name("sign_pkcs7"), "pfx_file"_a.none(), "pfx_password"_a.none(), "hash_algorithm"_a.none(),
        "plaintext"_a.none(), "detached"_a.none() = false,
        nb::sig("def sign_pkcs7(pfx_file: str, pfx_password: str, hash_algorithm: str, plaintext: str, "
                "detached: bool = False) -> str"),
        "PKCS#7 SignedData of `plaintext` (DER, base64) with the key and certificate of the PKCS#12 file; "
        "\"\" on failure."));
    // Every argument is optional; which are given chooses the certificate's source.
    attrs["parse_cert"] = static_method(
        nb::cpp_function(&parse_cert, nb::name("parse_cert"), "pfx_file"_a.none() = nb::none(),
                         "pfx_password"_a.none() = nb::none(), "base64_cert"_a.none() = nb::none(),
                         nb::sig("def parse_cert(pfx_file: Optional[str] = None, pfx_password: Optional[str] = None, "
                                 "base64_cert: Optional[str] = None) -> dict"),
                         "Describes the certificate of a PKCS#12 file or of base64 DER; {} on failure."));
    attrs["generate_key_pair"] = static_method(nb::cpp_function(
        &generate_key_pair, nb::name("generate_key_pair"), "key_length"_a.none() = nb::none(),
        nb::sig("def generate_key_pair(key_length: Optional[int] = None) -> str"),
        "A new EC (256, 384, 521) or RSA (1024 to 4096) key pair as PEM texts in JSON; \"\" on failure."));
    attrs["generate_csr"] = static_method(nb::cpp_function(
        &generate_csr, nb::name("generate_csr"), "key_length"_a.none() = nb::none(),
        "hash_algorithm"_a.none() = nb::none(), "subject"_a.none() = nb::none(),
        nb::sig("def generate_csr(key_length: Optional[int] = None, hash_algorithm: Optional[str] = None, "
                "subject: Optional[dict] = None) -> str"),
        "A new key pair and a certificate signing request for `subject`, as PEM texts in JSON; \"\" on failure."));
    // Reads the thread's code without changing it.
    attrs["get_error_code"] = static_method(
        nb::cpp_function(&get_error_code, nb::name("get_error_code"), nb::sig("def get_error_code() -> int"),
                         "The return code the calling thread's last operation left."));
    // Set on the module as SealEngine, which is where generate_csr finds generate_key_pair through
    // module_value.
    korvane::bind::make_plain_class(m, "SealEngine", attrs);
    korvane::bind::finish_module(m);
}
