// Makes the Wine prefix it runs in trust a test authority: adds the certificate (PEM or DER)
// to the machine's Root store. Wine keeps that store in the prefix's registry, so nothing
// outside the prefix changes and a killed test run leaves the host's trust store untouched.
//   trust_ca.exe PATH [--remove]
// Exit code 0 when the certificate is (or is no longer, with --remove) in the store.
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/handle_win32.h"
#include "runtime/net_handles_win32.h"

namespace {

// DER bytes of the file, which may be PEM (Base64 between the BEGIN/END lines) or DER.
std::vector<BYTE> certificate_der(const std::vector<char>& file) {
  DWORD size = 0;
  if (CryptStringToBinaryA(file.data(), static_cast<DWORD>(file.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                           nullptr, nullptr) &&
      size > 0) {
    std::vector<BYTE> der(size);
    if (CryptStringToBinaryA(file.data(), static_cast<DWORD>(file.size()), CRYPT_STRING_BASE64HEADER, der.data(), &size,
                             nullptr, nullptr)) {
      der.resize(size);
      return der;
    }
  }
  return {file.begin(), file.end()};
}

}  // namespace

int main() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  const brelmo::UniqueLocalMemory arguments(reinterpret_cast<HLOCAL>(argv));
  if (argv == nullptr || argc < 2) {
    std::fputs("usage: trust_ca.exe PATH [--remove]\n", stderr);
    return 2;
  }
  const bool remove = argc >= 3 && std::wstring(argv[2]) == L"--remove";
  std::ifstream input(argv[1], std::ios::binary);
  const std::vector<char> file((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
  if (file.empty()) {
    std::fputs("trust_ca: cannot read the certificate\n", stderr);
    return 1;
  }
  const std::vector<BYTE> der = certificate_der(file);
  const brelmo::UniqueCertContext certificate(CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                                           der.data(), static_cast<DWORD>(der.size())));
  if (!certificate) {
    std::fputs("trust_ca: not a certificate\n", stderr);
    return 1;
  }
  const brelmo::UniqueCertStore store(
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root"));
  if (!store) {
    std::fputs("trust_ca: cannot open the Root store\n", stderr);
    return 1;
  }
  if (!remove) {
    if (!CertAddCertificateContextToStore(store.get(), certificate.get(), CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
      std::fputs("trust_ca: cannot add the certificate\n", stderr);
      return 1;
    }
    return 0;
  }
  PCCERT_CONTEXT found = CertFindCertificateInStore(store.get(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                    CERT_FIND_EXISTING, certificate.get(), nullptr);
  // CertDeleteCertificateFromStore frees the context it is given, whatever the result.
  if (found != nullptr && !CertDeleteCertificateFromStore(found)) {
    std::fputs("trust_ca: cannot remove the certificate\n", stderr);
    return 1;
  }
  return 0;
}
