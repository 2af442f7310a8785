// SOAP 1.2 replies, written from templates: every text that comes from a request, the
// configuration or a camera goes in escaped, so that nothing a client or a camera's name holds can
// change the reply's structure.
#ifndef TOOLS_PTZGATE_ONVIF_SOAP_REPLY_H
#define TOOLS_PTZGATE_ONVIF_SOAP_REPLY_H

#include <initializer_list>
#include <string>
#include <string_view>

namespace ptzgate::onvif {

// `text` with &, <, >, " and ' as character references and every control character other than
// tab and line feed dropped (XML 1.0 cannot carry them).
std::string escape(std::string_view text);

// `pattern` with each "{}" replaced by the next of `values`, escaped. A pattern is this program's
// own text; a missing value leaves "{}" out.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values);

// A whole envelope around `body` (already XML), with the namespace prefixes the templates use
// (s, tt, tds, trt, tptz, ter, wsa, d, dn) declared once.
std::string envelope(std::string_view body, std::string_view header = {});

// A SOAP 1.2 fault: code "Sender" or "Receiver", an ONVIF subcode ("ter:ActionNotSupported")
// with an optional second level ("ter:NoProfile"), and a reason in words.
std::string fault(std::string_view code, std::string_view subcode, std::string_view detail,
                  std::string_view reason);

}  // namespace ptzgate::onvif

#endif
