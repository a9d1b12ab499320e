// korvane.core.sign: the signer that login and orders use. It answers a
// base64 PKCS#7 SignedData (SHA-256, text attached, signer certificate
// included, no signed attributes) and never raises for a bad certificate.
#include <string>
#include <utility>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "crypto/base64.hpp"
#include "crypto/digest.hpp"
#include "crypto/error.hpp"
#include "crypto/pkcs12_cache.hpp"
#include "crypto/secure_bytes.hpp"
#include "crypto/signature.hpp"
#include "runtime/exceptions.hpp"
#include "runtime/gil_release.hpp"
#include "runtime/method.hpp"
#include "runtime/module_setup.hpp"
#include "records/native_record.hpp"
#include "runtime/text.hpp"

namespace nb = nanobind;
namespace crypto = korvane::crypto;
namespace native = korvane::bind::native;

namespace {

// Result codes; errormsg carries the human-readable text.
constexpr const char* kBadArgument = "SIGN_ARGUMENT";
constexpr const char* kFileUnreadable = "CERT_FILE";
constexpr const char* kCannotDecode = "CERT_PASSWORD";
constexpr const char* kIncomplete = "CERT_CONTENT";
constexpr const char* kSignFailed = "SIGN_FAILED";

struct Outcome {
    bool ok = false;
    std::string data;
    std::string code;
    std::string message;
};

Outcome failure(const char* code, std::string message) { return Outcome{false, {}, code, std::move(message)}; }

constexpr native::FieldDef kResultFields[] = {
    {"isok", native::Type::Bool, false},
    {"sign_data", native::Type::Text, ""},
    {"errormsg", native::Type::Text, ""},
    {"errorcode", native::Type::Text, ""},
};

nb::object result_of(native::Layout& layout, const Outcome& outcome) {
    native::Filler fill(layout, outcome.data.size() + outcome.message.size() + outcome.code.size());
    if (!fill) throw nb::python_error();
    fill.flag(0, outcome.ok);
    fill.text(1, outcome.data);
    fill.text(2, outcome.message);
    fill.text(3, outcome.code);
    PyObject* made = fill.release();
    if (!made) throw nb::python_error();
    return nb::steal(made);
}

// The certificate path as the file system wants it; false when it is not a
// path. A name the file system cannot take (non-ASCII under a C locale, a NUL)
// is a file that cannot be read: `unwritable` tells why.
bool file_system_path(nb::handle value, std::string& out, std::string& unwritable) {
    korvane::bind::CaughtFailure failed;
    try {
        out = korvane::bind::file_path_bytes(value);
        return true;
    } catch (nb::python_error&) {
        // An interrupt or exit request raised by a path object's own code passes on.
        failed = korvane::bind::caught_failure(korvane::bind::Catching::LikeExceptException);
    }
    // UnicodeEncodeError is a ValueError, as "embedded null byte" is.
    const nb::object error = failed.exception();
    if (PyErr_GivenExceptionMatches(error.ptr(), PyExc_ValueError)) unwritable = korvane::bind::text_of(error);
    return false;
}

bool utf8(nb::handle value, std::string& out) {
    if (!PyUnicode_Check(value.ptr())) return false;
    korvane::bind::CaughtFailure failed;
    try {
        out.assign(korvane::bind::utf8_view(value));
    } catch (nb::python_error&) {
        failed = korvane::bind::caught_failure();
    }
    return !failed;
}

Outcome sign_with_file(const std::string& path, const crypto::SecureBytes& password, const std::string& text) {
    try {
        auto bundle = crypto::cached_pkcs12(path, password);
        if (!bundle->key || !bundle->cert) return failure(kIncomplete, "憑證檔缺少私鑰或憑證");
        std::string der =
            crypto::pkcs7_sign(bundle->cert.get(), bundle->key.get(), crypto::digest_by_name("SHA256"), text, false);
        return Outcome{true, crypto::base64_encode(der), {}, {}};
    } catch (const crypto::CryptoError& e) {
        switch (e.kind()) {
            case crypto::FailureKind::Io: return failure(kFileUnreadable, "憑證檔無法讀取: " + std::string(e.what()));
            case crypto::FailureKind::InvalidValue:
                return failure(kCannotDecode, "憑證密碼錯誤或憑證檔已損壞: " + std::string(e.what()));
            default: return failure(kSignFailed, "簽章失敗: " + std::string(e.what()));
        }
    } catch (const std::exception& e) {
        return failure(kSignFailed, "簽章失敗: " + std::string(e.what()));
    }
}

}  // namespace

NB_MODULE(sign, m) {
    korvane::bind::begin_module(m);
    native::Layout* result = &native::layout_of(
        native::make_type(m, {"SignResult", kResultFields,
                              "Outcome of Sign.sign: isok, the base64 signature, and on failure a code and message."}));

    struct Sign {};
    nb::class_<Sign>(m, "Sign", "Signs texts with the key of a PKCS#12 certificate file.")
        .def(nb::init<>())
        .def(
            "sign",
            [result](Sign&, nb::handle signid, nb::handle text, nb::handle pfx_path, nb::handle pfx_password) {
                (void)signid;  // the certificate identifies the signer; the id is the caller's business
                Outcome outcome;
                std::string path, unwritable, data;
                crypto::SecureBytes password;
                if (pfx_path.is_none() || !file_system_path(pfx_path, path, unwritable) || path.empty()) {
                    outcome = unwritable.empty() ? failure(kBadArgument, "未指定憑證檔")
                                                 : failure(kFileUnreadable, "憑證檔無法讀取: " + unwritable);
                } else if (!utf8(text, data)) {
                    outcome = failure(kBadArgument, "簽章內容必須是文字");
                } else if (!pfx_password.is_none() && !utf8(pfx_password, password.buffer())) {
                    outcome = failure(kBadArgument, "憑證密碼必須是文字");
                } else {
                    korvane::bind::OpenSslGilRelease release;
                    outcome = sign_with_file(path, password, data);
                }
                return result_of(*result, outcome);
            },
            nb::arg("signid").none(), nb::arg("text").none(), nb::arg("pfx_path").none(),
            nb::arg("pfx_password").none(),
            // Declared as far as a type checker can hold them: any other text or password is
            // refused as an argument; the path may be any path-like object.
            nb::sig("def sign(self, signid: object | None, text: str, pfx_path: object | None, "
                    "pfx_password: str | None) -> SignResult"),
            "Signs `text` with the PKCS#12 file at `pfx_path`; answers a SignResult and never raises "
            "for a missing file, a wrong password or a bad certificate.");
    korvane::bind::finish_module(m);
}
