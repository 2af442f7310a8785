// The SOAP 1.2 envelope as ONVIF clients send it, read with pugixml: the body's operation (by
// its local name and namespace, whatever prefixes the client chose), its parameters, and the
// WS-Security UsernameToken of the header. A document with a DTD is refused before anything in
// it is looked at (SOAP forbids one, and it is how entity bombs arrive); pugixml itself never
// expands an entity other than XML's five and character references.
#ifndef TOOLS_PTZGATE_ONVIF_SOAP_H
#define TOOLS_PTZGATE_ONVIF_SOAP_H

#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>

namespace ptzgate::onvif {

namespace ns {
constexpr const char* kSoap = "http://www.w3.org/2003/05/soap-envelope";
constexpr const char* kDevice = "http://www.onvif.org/ver10/device/wsdl";
constexpr const char* kMedia = "http://www.onvif.org/ver10/media/wsdl";
constexpr const char* kPtz = "http://www.onvif.org/ver20/ptz/wsdl";
constexpr const char* kSchema = "http://www.onvif.org/ver10/schema";
constexpr const char* kError = "http://www.onvif.org/ver10/error";
constexpr const char* kWsse =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
constexpr const char* kWsu =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
constexpr const char* kAddressing = "http://schemas.xmlsoap.org/ws/2004/08/addressing";
constexpr const char* kDiscovery = "http://schemas.xmlsoap.org/ws/2005/04/discovery";
constexpr const char* kNetworkVideo = "http://www.onvif.org/ver10/network/wsdl";
constexpr const char* kDeviceType = "http://www.onvif.org/ver10/device/wsdl";
}  // namespace ns

// An element's name without its prefix.
std::string_view localName(pugi::xml_node node);
// The namespace URI an element's prefix (or the default namespace) stands for, as declared on it
// or its ancestors; empty when none is declared.
std::string_view namespaceOf(pugi::xml_node node);
// The namespace URI `prefix` stands for at `node` (empty prefix: the default namespace).
std::string_view namespaceOfPrefix(pugi::xml_node node, std::string_view prefix);
// The first child element with this local name (any namespace: clients disagree on which schema
// namespace a parameter's element takes); an empty node when there is none.
pugi::xml_node child(pugi::xml_node node, std::string_view local);
// The trimmed text of an element.
std::string text(pugi::xml_node node);
// An attribute by local name (prefixed or not).
pugi::xml_attribute attribute(pugi::xml_node node, std::string_view local);

struct UsernameToken {
  std::string user;
  std::string password;       // the digest (base64) or, for PasswordText, the password itself
  bool passwordText = false;  // the Type says #PasswordText
  std::string nonce;          // base64, as sent
  std::string created;        // as sent
};

// A request read: the envelope's document (kept, for the parameters' nodes), the operation.
class SoapRequest {
 public:
  // The body's first element, its local name and namespace ("GetProfiles", kMedia).
  pugi::xml_node operation() const { return operation_; }
  std::string_view name() const { return localName(operation_); }
  std::string_view nameSpace() const { return namespaceOf(operation_); }
  pugi::xml_node header() const { return header_; }
  // The header's UsernameToken, if it carries one.
  const std::optional<UsernameToken>& token() const { return token_; }
  // A WS-Addressing header's text (MessageID, ReplyTo's Address), empty when absent.
  std::string addressing(std::string_view local) const;

  struct Result;
  // Reads `body`; a message that is not a SOAP 1.2 envelope with one operation in its body is an
  // error (`why`, for the client's fault reason), never an exception.
  static Result read(std::string_view body);

 private:
  std::shared_ptr<pugi::xml_document> document_;
  pugi::xml_node header_;
  pugi::xml_node operation_;
  std::optional<UsernameToken> token_;
};

struct SoapRequest::Result {
  std::optional<SoapRequest> request;
  std::string why;
};

}  // namespace ptzgate::onvif

#endif
