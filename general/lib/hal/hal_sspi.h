// The security-package interface of the integrated login: what a provider
// library exports and the records its calls take. A provider is a shared
// library whose entry "InitSecurityInterfaceA" returns its function table; no
// provider is installed with the system. Statuses are 32-bit values: negative
// ones are failures, 0 is success, the positive ones below ask for more steps.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t SECURITY_STATUS;

enum {
  SEC_E_OK = 0,
  SEC_I_CONTINUE_NEEDED = 0x00090312,
  SEC_I_COMPLETE_NEEDED = 0x00090313,
  SEC_I_COMPLETE_AND_CONTINUE = 0x00090314,
};
#define SEC_E_INVALID_HANDLE ((SECURITY_STATUS)0x80090301u)
#define SEC_E_UNSUPPORTED_FUNCTION ((SECURITY_STATUS)0x80090302u)
#define SEC_E_INTERNAL_ERROR ((SECURITY_STATUS)0x80090304u)
#define SEC_E_SECPKG_NOT_FOUND ((SECURITY_STATUS)0x80090305u)
#define SEC_E_INVALID_TOKEN ((SECURITY_STATUS)0x80090308u)
#define SEC_E_NO_IMPERSONATION ((SECURITY_STATUS)0x8009030Bu)
#define SEC_E_LOGON_DENIED ((SECURITY_STATUS)0x8009030Cu)
#define SEC_E_NO_CREDENTIALS ((SECURITY_STATUS)0x8009030Eu)
#define SEC_E_BUFFER_TOO_SMALL ((SECURITY_STATUS)0x80090321u)

enum {
  SECPKG_CRED_INBOUND = 1,   // a server's credentials
  SECPKG_CRED_OUTBOUND = 2,  // a client's credentials
  SECBUFFER_VERSION = 0,
  SECBUFFER_TOKEN = 2,
  SECURITY_NATIVE_DREP = 0x10,
};

// A credentials or context handle: two words that only the provider reads.
typedef struct SecHandle {
  uintptr_t dwLower;
  uintptr_t dwUpper;
} SecHandle, CredHandle, CtxtHandle;

typedef struct TimeStamp {
  uint32_t LowPart;
  int32_t HighPart;
} TimeStamp;

typedef struct SecBuffer {
  uint32_t cbBuffer;    // bytes: the room on the way in, the bytes written on the way out
  uint32_t BufferType;  // SECBUFFER_TOKEN
  void* pvBuffer;
} SecBuffer;

typedef struct SecBufferDesc {
  uint32_t ulVersion;  // SECBUFFER_VERSION
  uint32_t cBuffers;
  SecBuffer* pBuffers;
} SecBufferDesc;

typedef struct SecPkgInfoA {
  uint32_t fCapabilities;
  uint16_t wVersion;
  uint16_t wRPCID;
  uint32_t cbMaxToken;  // the largest token a step of the package writes
  char* Name;
  char* Comment;
} SecPkgInfoA;

typedef struct SecurityFunctionTableA {
  uint32_t dwVersion;
  // The package's information, released with FreeContextBuffer.
  SECURITY_STATUS (*QuerySecurityPackageInfoA)(const char* package, SecPkgInfoA** info);
  SECURITY_STATUS (*FreeContextBuffer)(void* buffer);
  SECURITY_STATUS (*AcquireCredentialsHandleA)(const char* principal, const char* package, uint32_t use,
                                               void* logon_id, void* auth_data, void* get_key_fn,
                                               void* get_key_arg, CredHandle* credentials, TimeStamp* expiry);
  SECURITY_STATUS (*FreeCredentialsHandle)(CredHandle* credentials);
  // A client step: context NULL on the first step, input NULL then too.
  SECURITY_STATUS (*InitializeSecurityContextA)(CredHandle* credentials, CtxtHandle* context, const char* target,
                                                uint32_t requirements, uint32_t reserved1, uint32_t data_rep,
                                                SecBufferDesc* input, uint32_t reserved2, CtxtHandle* new_context,
                                                SecBufferDesc* output, uint32_t* attributes, TimeStamp* expiry);
  // A server step: context NULL on the first step.
  SECURITY_STATUS (*AcceptSecurityContext)(CredHandle* credentials, CtxtHandle* context, SecBufferDesc* input,
                                           uint32_t requirements, uint32_t data_rep, CtxtHandle* new_context,
                                           SecBufferDesc* output, uint32_t* attributes, TimeStamp* expiry);
  // Optional (may be NULL).
  SECURITY_STATUS (*CompleteAuthToken)(CtxtHandle* context, SecBufferDesc* token);
  SECURITY_STATUS (*DeleteSecurityContext)(CtxtHandle* context);
  SECURITY_STATUS (*ImpersonateSecurityContext)(CtxtHandle* context);
  SECURITY_STATUS (*RevertSecurityContext)(CtxtHandle* context);
} SecurityFunctionTableA;

// The provider's entry point, exported under the name "InitSecurityInterfaceA".
typedef SecurityFunctionTableA* (*INIT_SECURITY_INTERFACE_A)(void);

#ifdef __cplusplus
}
#endif
