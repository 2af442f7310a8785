/*
 * Builds reply XML by joining strings, with no document tree in between. Values pass through
 * fill(), which escapes them, while finished XML is appended as it is; the two must not be mixed
 * up. fault() shows the order: fill the pieces, join them, then wrap them with envelope().
 */
#include "ptzgate/onvif/soap_reply.h"

namespace ptzgate::onvif {

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        // Without the cast, bytes of UTF-8 sequences would be negative where char is signed, and
        // would be dropped as control characters.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') break;
        out += c;
    }
  }
  return out;
}

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  out.reserve(pattern.size() + 64);
  auto next = values.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}') {
      // Values are written to the output and never scanned again, so a "{}" inside a value stays
      // plain text. Values beyond the last placeholder are ignored.
      if (next != values.end()) out += escape(*next++);
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

std::string envelope(std::string_view body, std::string_view header) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\""
      " xmlns:tt=\"http://www.onvif.org/ver10/schema\""
      " xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\""
      " xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\""
      " xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\""
      " xmlns:ter=\"http://www.onvif.org/ver10/error\""
      " xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\""
      " xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\""
      " xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\">";
  if (!header.empty()) {
    out += "<s:Header>";
    out += header;
    out += "</s:Header>";
  }
  out += "<s:Body>";
  out += body;
  out += "</s:Body></s:Envelope>\n";
  return out;
}

std::string fault(std::string_view code, std::string_view subcode, std::string_view detail,
                  std::string_view reason) {
  std::string inner = fill("<s:Value>{}</s:Value>", {subcode});
  if (!detail.empty()) inner += fill("<s:Subcode><s:Value>{}</s:Value></s:Subcode>", {detail});
  // inner is already XML, so it is joined with + rather than passed to fill(), which would escape
  // its tags. The detail ends up as a Subcode nested inside the first Subcode, as SOAP 1.2 lays
  // out.
  return envelope(fill("<s:Fault><s:Code><s:Value>s:{}</s:Value><s:Subcode>", {code}) + inner +
                  fill("</s:Subcode></s:Code><s:Reason><s:Text xml:lang=\"en\">{}</s:Text>"
                       "</s:Reason></s:Fault>",
                       {reason}));
}

}  // namespace ptzgate::onvif
