// Adds one certificate (PEM or DER file) to the machine's Root store of the current Wine prefix,
// so that SChannel and WinHTTP in that prefix trust a test or home-server authority while the
// host's own trust store stays untouched.
//   trust_ca.exe Z:\path\to\ca.pem
// Exit code 0 when the certificate is in the store afterwards, 1 otherwise (with a reason on
// standard error).
#include <windows.h>
#include <shellapi.h>
#include <wincrypt.h>

#include <cstdio>
#include <vector>

#include "base/handle_win32.h"

namespace {

struct CertStoreTraits {
  using Type = HCERTSTORE;
  static Type invalid() noexcept { return nullptr; }
  static void close(Type h) noexcept { CertCloseStore(h, 0); }
};
using UniqueCertStore = brelmo::UniqueHandle<CertStoreTraits>;

bool read_file(const wchar_t* path, std::vector<BYTE>& bytes) {
  brelmo::UniqueFileHandle file(
      CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size) || size.QuadPart <= 0 || size.QuadPart > (1 << 20)) return false;
  bytes.resize(static_cast<size_t>(size.QuadPart));
  DWORD read = 0;
  return ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) &&
         read == bytes.size();
}

// A PEM file is decoded from its BEGIN/END block; anything else is taken as DER.
std::vector<BYTE> certificate_der(const std::vector<BYTE>& file) {
  DWORD size = 0;
  const auto* text = reinterpret_cast<const char*>(file.data());
  const auto length = static_cast<DWORD>(file.size());
  if (CryptStringToBinaryA(text, length, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr) && size > 0) {
    std::vector<BYTE> der(size);
    if (CryptStringToBinaryA(text, length, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr)) {
      der.resize(size);
      return der;
    }
  }
  return file;
}

int fail(const char* reason) {
  std::fprintf(stderr, "trust_ca: %s (error %lu)\n", reason, GetLastError());
  return 1;
}

}  // namespace

int main() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  brelmo::UniqueLocalMemory arguments(argv);
  if (argv == nullptr || argc != 2) {
    std::fprintf(stderr, "usage: trust_ca.exe CERTIFICATE.pem|.der\n");
    return 1;
  }
  std::vector<BYTE> file;
  if (!read_file(argv[1], file)) return fail("cannot read the certificate file");
  const std::vector<BYTE> der = certificate_der(file);

  UniqueCertStore store(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root"));
  if (!store) return fail("cannot open the machine Root store");
  if (!CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                        static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
    return fail("the certificate was not accepted");
  }
  return 0;
}
