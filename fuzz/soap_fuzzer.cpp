// The ONVIF SOAP reader on any bytes: it must refuse or read without a fault, and what it reads
// must survive the reply templates unchanged: any text a request carries, written back into a
// reply, reads back as the same text (escaped, never able to add elements).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "ptzgate/onvif/soap.h"
#include "ptzgate/onvif/soap_reply.h"

namespace {

using namespace ptzgate::onvif;

// What a text becomes once escaped and read back: no control characters, trimmed.
std::string expectedBack(const std::string& text) {
  std::string kept;
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n') kept += c;
  const auto first = kept.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return kept.substr(first, kept.find_last_not_of(" \t\r\n") - first + 1);
}

void roundTrip(const std::string& inserted) {
  const std::string reply = envelope(
      fill("<x:Echo xmlns:x=\"urn:echo\" a=\"{}\"><x:T>{}</x:T></x:Echo>", {inserted, inserted}));
  const SoapRequest::Result back = SoapRequest::read(reply);
  FUZZ_CHECK("soap_fuzzer", back.request.has_value());
  const pugi::xml_node echo = back.request->operation();
  FUZZ_CHECK("soap_fuzzer", localName(echo) == "Echo");
  FUZZ_CHECK("soap_fuzzer", text(child(echo, "T")) == expectedBack(inserted));
  // Exactly one child element: nothing the text held became markup.
  std::size_t children = 0;
  for (pugi::xml_node c = echo.first_child(); c; c = c.next_sibling())
    children += c.type() == pugi::node_element;
  FUZZ_CHECK("soap_fuzzer", children == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const SoapRequest::Result read =
      SoapRequest::read(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!read.request) {
    FUZZ_CHECK("soap_fuzzer", !read.why.empty());
    return 0;
  }
  const SoapRequest& r = *read.request;
  (void)r.nameSpace();
  (void)r.addressing("MessageID");
  (void)r.addressing("ReplyTo");
  // Every element of the operation, as the services look at them: local names, namespaces,
  // texts and attributes (iteratively: a deep document must not need a deep stack).
  pugi::xml_node n = r.operation();
  std::size_t seen = 0;
  while (n && seen < 4096) {
    ++seen;
    (void)namespaceOf(n);
    if (seen <= 16) roundTrip(text(n));
    (void)attribute(n, "token");
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n && !n.next_sibling() && n != r.operation()) n = n.parent();
    if (!n || n == r.operation()) break;
    n = n.next_sibling();
  }
  if (r.token()) roundTrip(r.token()->user);
  return 0;
}
