// Owning handles for the OpenSSL objects of the package checks, and the text
// of the library's first queued error.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <string>

namespace ovra_crypto {

template <typename T, void (*Free)(T*)>
struct Freer {
    void operator()(T* p) const { Free(p); }
};

using BioPtr = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Freer<EVP_MD_CTX, EVP_MD_CTX_free>>;
using Pkcs7Ptr = std::unique_ptr<PKCS7, Freer<PKCS7, PKCS7_free>>;
using X509Ptr = std::unique_ptr<X509, Freer<X509, X509_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Freer<X509_STORE, X509_STORE_free>>;
using VerifyParamPtr =
    std::unique_ptr<X509_VERIFY_PARAM, Freer<X509_VERIFY_PARAM, X509_VERIFY_PARAM_free>>;

// A certificate list that does not own its certificates.
struct X509StackFree {
    void operator()(STACK_OF(X509) * s) const { sk_X509_free(s); }
};
using X509StackPtr = std::unique_ptr<STACK_OF(X509), X509StackFree>;

// Code and text of the first error in the library's queue; the queue is cleared.
struct Error {
    unsigned long code;
    std::string text;
};
Error TakeFirstError();

// True when `path` names an existing file system entry.
bool FilePresent(const std::string& path);

}  // namespace ovra_crypto
