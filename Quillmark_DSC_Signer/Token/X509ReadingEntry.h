#pragma once

// The one entry of the X.509 reading module (QuillmarkX509.so in the bundle's Frameworks
// folder): the kit's certificate reader with OpenSSL behind it, so that the program loads
// OpenSSL when it first reads a certificate rather than at its start. The program and the module
// come from the same build, so C++ types cross it unchanged.

namespace tokenkit::detail {
struct X509Reader;
}

// The module's reader, which lives as long as the process.
extern "C" const tokenkit::detail::X509Reader* quillmarkX509Reader();

using QuillmarkX509ReaderFunction = decltype(&quillmarkX509Reader);

inline constexpr const char* quillmarkX509ReaderSymbol = "quillmarkX509Reader";
