#include "runtime/tls_stream_win32.h"

#include <algorithm>
#include <cstring>

#include "base/utf_win32.h"

namespace brelmo {
namespace {

// Larger than any TLS record (16 KiB of data plus expansion) with room for a partial next one.
constexpr std::size_t kMaxBufferedCiphertext = 64 * 1024;
constexpr std::size_t kReadChunk = 17 * 1024;

constexpr DWORD kContextRequest = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                  ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM;

// A renegotiation the server starts later gets as long as a handshake read took when opening.
constexpr std::chrono::seconds kRenegotiationTime{3};

// Appends whatever the inner stream delivers before the deadline.
StreamStatus read_more(ByteStream& inner, SecretBytes& received, MonoTime deadline) {
  if (received.size() >= kMaxBufferedCiphertext) return StreamStatus::Error;
  const std::size_t old_size = received.size();
  received.resize(old_size + kReadChunk);
  const StreamRead read = inner.read_some(received.span().subspan(old_size), deadline);
  received.resize(old_size + (read.status == StreamStatus::Data ? read.size : 0));
  return read.status;
}

// The handshake waits out wake-ups: only the deadline ends it early.
StreamStatus read_more_until(ByteStream& inner, SecretBytes& received, MonoTime deadline) {
  while (true) {
    const StreamStatus status = read_more(inner, received, deadline);
    if (status != StreamStatus::Yielded) return status;
  }
}

// Keeps only the last `count` bytes: SSPI reports unconsumed input at the end of the buffer.
void keep_tail(SecretBytes& buffer, std::size_t count) {
  const std::size_t size = buffer.size();
  if (count > 0 && count <= size) std::memmove(buffer.data(), buffer.data() + (size - count), count);
  buffer.resize(std::min(count, size));
}

bool send_token(ByteStream& inner, SecBuffer& token) {
  const UniqueContextBuffer owned(token.pvBuffer);
  if (token.cbBuffer == 0 || token.pvBuffer == nullptr) return true;
  return inner.write_all({static_cast<const std::uint8_t*>(token.pvBuffer), token.cbBuffer});
}

// The InitializeSecurityContextW loop, for the first handshake (no context yet) and for a
// renegotiation the server starts later (`received` then holds its message).
// `failed_status`, when given, receives the SSPI status that ended a failed handshake.
bool run_handshake(ByteStream& inner, const UniqueCredentials& credentials, UniqueSecurityContext& context,
                   std::wstring& host, SecretBytes& received, MonoTime deadline,
                   SECURITY_STATUS* failed_status = nullptr) {
  bool need_read = context.valid() && received.empty();
  while (true) {
    if (need_read && read_more_until(inner, received, deadline) != StreamStatus::Data) return false;

    SecBuffer in[2] = {{static_cast<unsigned long>(received.size()), SECBUFFER_TOKEN, received.data()},
                       {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc in_desc{SECBUFFER_VERSION, 2, in};
    SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
    SecBufferDesc out_desc{SECBUFFER_VERSION, 1, out};
    SspiHandle credential_handle = credentials.get();
    SspiHandle context_handle = context.get();
    const bool first = !context.valid();
    unsigned long attributes = 0;
    const SECURITY_STATUS status = InitializeSecurityContextW(
        &credential_handle.value, first ? nullptr : &context_handle.value, host.data(), kContextRequest, 0, 0,
        first ? nullptr : &in_desc, 0, &context_handle.value, &out_desc, &attributes, nullptr);
    if (!(context_handle == context.get())) {
      (void)context.release();  // SSPI replaced the handle in place; the old value is gone
      context.reset(context_handle);
    }
    if (!send_token(inner, out[0])) return false;

    switch (status) {
      case SEC_E_INCOMPLETE_MESSAGE: need_read = true; continue;
      case SEC_I_INCOMPLETE_CREDENTIALS:
        // The server asked for a client certificate; there is none, so go on without one
        // and present the same input again.
        need_read = false;
        continue;
      case SEC_E_OK:
      case SEC_I_CONTINUE_NEEDED:
        if (in[1].BufferType == SECBUFFER_EXTRA) {
          keep_tail(received, in[1].cbBuffer);
        } else {
          received.resize(0);
        }
        if (status == SEC_E_OK) return true;
        need_read = received.empty();
        continue;
      default:
        if (failed_status != nullptr) *failed_status = status;
        return false;
    }
  }
}

TlsFailure classify_policy_error(DWORD error) {
  const auto status = static_cast<SECURITY_STATUS>(error);
  switch (error) {
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH): return {TlsError::CertificateNameMismatch, status};
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
    case static_cast<DWORD>(CERT_E_CHAINING):
    case static_cast<DWORD>(CERT_E_UNTRUSTEDTESTROOT):
    case static_cast<DWORD>(TRUST_E_CERT_SIGNATURE): return {TlsError::CertificateUntrusted, status};
    default: return {TlsError::CertificateInvalid, status};
  }
}

// A fault found in the chain's trust flags, the policy error Windows reports for it, and
// what it means here; the untrusted ones are looked at first.
struct ChainFault {
  DWORD flag;
  TlsError error;
  SECURITY_STATUS status;
};
constexpr ChainFault kChainFaults[] = {
    {CERT_TRUST_IS_PARTIAL_CHAIN, TlsError::CertificateUntrusted, CERT_E_CHAINING},
    {CERT_TRUST_IS_UNTRUSTED_ROOT, TlsError::CertificateUntrusted, CERT_E_UNTRUSTEDROOT},
    {CERT_TRUST_IS_NOT_SIGNATURE_VALID, TlsError::CertificateUntrusted, TRUST_E_CERT_SIGNATURE},
    {CERT_TRUST_IS_NOT_TIME_VALID, TlsError::CertificateInvalid, CERT_E_EXPIRED},
    {CERT_TRUST_IS_REVOKED, TlsError::CertificateInvalid, CRYPT_E_REVOKED},
    {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, TlsError::CertificateInvalid, CERT_E_WRONG_USAGE},
    {CERT_TRUST_IS_CYCLIC, TlsError::CertificateInvalid, CERT_E_CHAINING},
};

// Wine's SChannel completes the handshake whatever the certificate, so the chain and the
// name are always checked here as well (on Windows SChannel has checked them already).
Result<Ok, TlsFailure> verify_server_certificate(const UniqueSecurityContext& context, std::wstring& host) {
  SspiHandle context_handle = context.get();
  PCCERT_CONTEXT remote = nullptr;
  const SECURITY_STATUS queried =
      QueryContextAttributesW(&context_handle.value, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &remote);
  if (queried != SEC_E_OK || remote == nullptr) return fail(TlsFailure{TlsError::CertificateInvalid, queried});
  const UniqueCertContext certificate(remote);

  char server_auth[] = szOID_PKIX_KP_SERVER_AUTH;
  LPSTR usages[] = {server_auth};
  CERT_CHAIN_PARA chain_para{};
  chain_para.cbSize = sizeof(chain_para);
  chain_para.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
  chain_para.RequestedUsage.Usage.cUsageIdentifier = 1;
  chain_para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  PCCERT_CHAIN_CONTEXT chain_context = nullptr;
  if (!CertGetCertificateChain(nullptr, certificate.get(), nullptr, certificate.get()->hCertStore, &chain_para, 0,
                               nullptr, &chain_context) ||
      chain_context == nullptr) {
    return fail(TlsFailure{TlsError::CertificateInvalid, HRESULT_FROM_WIN32(GetLastError())});
  }
  const UniqueCertChain chain(chain_context);

  HTTPSPolicyCallbackData ssl{};
  ssl.cbStruct = sizeof(ssl);
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.pwszServerName = host.data();
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof(policy);
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS policy_status{};
  policy_status.cbSize = sizeof(policy_status);
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &policy_status)) {
    return fail(TlsFailure{TlsError::CertificateInvalid, HRESULT_FROM_WIN32(GetLastError())});
  }
  if (policy_status.dwError != 0) return fail(classify_policy_error(policy_status.dwError));

  // Wine's SSL policy passes a chain that ends short of any root (the server sent only its
  // own certificate and no trusted issuer was found); Windows reports it as CERT_E_CHAINING.
  // So the faults the policy stands for are checked on the chain itself as well.
  const DWORD chain_errors = chain.get()->TrustStatus.dwErrorStatus;
  for (const ChainFault& fault : kChainFaults) {
    if ((chain_errors & fault.flag) != 0) return fail(TlsFailure{fault.error, fault.status});
  }
  return Ok{};
}

}  // namespace

TlsStream::TlsStream(std::unique_ptr<ByteStream> inner, UniqueCredentials credentials, UniqueSecurityContext context,
                     std::wstring host, SecretBytes received)
    : inner_(std::move(inner)),
      credentials_(std::move(credentials)),
      context_(std::move(context)),
      host_(std::move(host)),
      received_(std::move(received)) {
  SspiHandle context_handle = context_.get();
  sizes_known_ = QueryContextAttributesW(&context_handle.value, SECPKG_ATTR_STREAM_SIZES, &sizes_) == SEC_E_OK &&
                 sizes_.cbMaximumMessage > 0;
}

StreamRead TlsStream::read_some(std::span<std::uint8_t> buffer, MonoTime deadline) {
  MonoTime read_until = deadline;
  bool bytes_arrived = false;
  while (true) {
    if (plain_offset_ < plain_.size()) {
      const std::size_t n = std::min(buffer.size(), plain_.size() - plain_offset_);
      std::copy_n(plain_.data() + plain_offset_, n, buffer.data());
      plain_offset_ += n;
      if (plain_offset_ == plain_.size()) {
        plain_.wipe();
        plain_offset_ = 0;
      }
      return {StreamStatus::Data, n};
    }
    if (closed_) return {StreamStatus::Closed, 0};
    if (broken_) return {StreamStatus::Error, 0};

    if (!received_.empty()) {
      SecBuffer buffers[4] = {{static_cast<unsigned long>(received_.size()), SECBUFFER_DATA, received_.data()},
                              {0, SECBUFFER_EMPTY, nullptr},
                              {0, SECBUFFER_EMPTY, nullptr},
                              {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
      SspiHandle context_handle = context_.get();
      const SECURITY_STATUS status = DecryptMessage(&context_handle.value, &desc, 0, nullptr);
      if (status == SEC_E_OK || status == SEC_I_RENEGOTIATE) {
        std::size_t extra = 0;
        for (const SecBuffer& b : buffers) {
          if (b.BufferType == SECBUFFER_DATA && b.cbBuffer > 0) {
            plain_.append(static_cast<const std::uint8_t*>(b.pvBuffer), b.cbBuffer);
          } else if (b.BufferType == SECBUFFER_EXTRA) {
            extra = b.cbBuffer;
          }
        }
        keep_tail(received_, extra);
        if (status == SEC_I_RENEGOTIATE && !run_handshake(*inner_, credentials_, context_, host_, received_,
                                                          std::chrono::steady_clock::now() + kRenegotiationTime)) {
          broken_ = true;
        }
        continue;
      }
      if (status == SEC_I_CONTEXT_EXPIRED) {
        closed_ = true;
        continue;
      }
      if (status != SEC_E_INCOMPLETE_MESSAGE) {
        broken_ = true;
        continue;
      }
    }

    if (bytes_arrived && std::chrono::steady_clock::now() >= read_until) {
      return {read_until < deadline ? StreamStatus::Yielded : StreamStatus::Timeout, 0};
    }
    switch (read_more(*inner_, received_, read_until)) {
      case StreamStatus::Data:
        // A record trickled in pieces (or a stream of empty records) must not hold the reader.
        if (!bytes_arrived) {
          bytes_arrived = true;
          read_until = std::min(deadline, std::chrono::steady_clock::now() + kReadBurstLimit);
        }
        break;
      case StreamStatus::Timeout: return {read_until < deadline ? StreamStatus::Yielded : StreamStatus::Timeout, 0};
      case StreamStatus::Yielded: return {StreamStatus::Yielded, 0};
      case StreamStatus::Closed:
        // A stream that ends inside a record was cut, not closed.
        return {received_.empty() ? StreamStatus::Closed : StreamStatus::Error, 0};
      case StreamStatus::Error: broken_ = true; return {StreamStatus::Error, 0};
    }
  }
}

bool TlsStream::write_all(std::span<const std::uint8_t> bytes) {
  if (closed_ || broken_ || !sizes_known_) return false;
  SecretBytes records;
  const std::size_t record_count = bytes.size() / sizes_.cbMaximumMessage + 1;
  records.reserve(bytes.size() + record_count * (std::size_t{sizes_.cbHeader} + sizes_.cbTrailer));
  while (!bytes.empty()) {
    const std::size_t chunk = std::min<std::size_t>(bytes.size(), sizes_.cbMaximumMessage);
    // Holds the plain text until EncryptMessage overwrites it in place.
    SecretBytes record(sizes_.cbHeader + chunk + sizes_.cbTrailer);
    std::copy_n(bytes.data(), chunk, record.data() + sizes_.cbHeader);
    SecBuffer buffers[4] = {{sizes_.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
                            {static_cast<unsigned long>(chunk), SECBUFFER_DATA, record.data() + sizes_.cbHeader},
                            {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes_.cbHeader + chunk},
                            {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
    SspiHandle context_handle = context_.get();
    if (EncryptMessage(&context_handle.value, 0, &desc, 0) != SEC_E_OK) {
      broken_ = true;
      return false;
    }
    const std::size_t total = std::size_t{buffers[0].cbBuffer} + buffers[1].cbBuffer + buffers[2].cbBuffer;
    records.append(record.data(), std::min(total, record.size()));
    bytes = bytes.subspan(chunk);
  }
  if (!inner_->write_all(records.span())) {
    broken_ = true;
    return false;
  }
  return true;
}

Result<std::unique_ptr<TlsStream>, TlsFailure> tls_connect(std::unique_ptr<ByteStream> inner, std::string_view host,
                                                           MonoTime deadline) {
  SCHANNEL_CRED settings{};
  settings.dwVersion = SCHANNEL_CRED_VERSION;
  // No client certificate, ever; the system's protocol defaults otherwise.
  settings.dwFlags = SCH_CRED_NO_DEFAULT_CREDS;
  wchar_t package[] = UNISP_NAME_W;
  SspiHandle credential_handle;
  TimeStamp expiry{};
  const SECURITY_STATUS acquired = AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &settings,
                                                             nullptr, nullptr, &credential_handle.value, &expiry);
  if (acquired != SEC_E_OK) return fail(TlsFailure{TlsError::CredentialsUnavailable, acquired});
  UniqueCredentials credentials(credential_handle);

  std::wstring wide_host = to_wide(host);
  UniqueSecurityContext context;
  SecretBytes received;
  SECURITY_STATUS handshake_status = 0;
  if (!run_handshake(*inner, credentials, context, wide_host, received, deadline, &handshake_status)) {
    return fail(TlsFailure{TlsError::HandshakeFailed, handshake_status});
  }
  if (auto verified = verify_server_certificate(context, wide_host); !verified) return fail(verified.error());

  return std::make_unique<TlsStream>(std::move(inner), std::move(credentials), std::move(context), std::move(wide_host),
                                     std::move(received));
}

}  // namespace brelmo
