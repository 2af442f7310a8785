/*
 * Turns the text of a client's message into a SoapRequest, or into a sentence saying why it was
 * refused. read() parses the document, checks its root, finds the header and the operation, and
 * then copies out the UsernameToken. Names are compared by local part and resolved namespace,
 * never by prefix. A lookup on an empty pugixml node gives an empty node or empty text, so lookups
 * are chained without a check at each step. The nodes point into the parsed document, which the
 * request keeps alive.
 */
#include "ptzgate/onvif/soap.h"

#include <cstring>

namespace ptzgate::onvif {
namespace {

std::string_view prefixOf(std::string_view qualified) {
  const auto colon = qualified.find(':');
  return colon == std::string_view::npos ? std::string_view{} : qualified.substr(0, colon);
}

pugi::xml_node firstElement(pugi::xml_node node) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) return c;
  return {};
}

// Name and URI must both match, so s:Body and soap:Body are equal when their prefixes stand for
// the same namespace. An empty node matches nothing.
bool is(pugi::xml_node node, std::string_view local, std::string_view uri) {
  return node && localName(node) == local && namespaceOf(node) == uri;
}

}  // namespace

std::string_view localName(pugi::xml_node node) {
  const std::string_view name = node.name();
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Walks from the node towards the root and stops at the nearest declaration, because an inner
// xmlns overrides an outer one. The view returned points into the document.
std::string_view namespaceOfPrefix(pugi::xml_node node, std::string_view prefix) {
  const std::string attr = prefix.empty() ? "xmlns" : "xmlns:" + std::string(prefix);
  for (pugi::xml_node n = node; n && n.type() == pugi::node_element; n = n.parent()) {
    if (pugi::xml_attribute a = n.attribute(attr.c_str())) return a.value();
  }
  return {};
}

std::string_view namespaceOf(pugi::xml_node node) {
  return namespaceOfPrefix(node, prefixOf(node.name()));
}

pugi::xml_node child(pugi::xml_node node, std::string_view local) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && localName(c) == local) return c;
  return {};
}

std::string text(pugi::xml_node node) {
  std::string_view t = node.text().get();
  const auto first = t.find_first_not_of(" \t\r\n");
  // Text of whitespace alone comes back empty, just as a missing element does.
  if (first == std::string_view::npos) return {};
  const auto last = t.find_last_not_of(" \t\r\n");
  return std::string(t.substr(first, last - first + 1));
}

pugi::xml_attribute attribute(pugi::xml_node node, std::string_view local) {
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
    const std::string_view name = a.name();
    const auto colon = name.find(':');
    // A declaration such as xmlns:Type would also have the local name Type, so namespace
    // declarations are passed over.
    if ((colon == std::string_view::npos ? name : name.substr(colon + 1)) == local &&
        prefixOf(name) != "xmlns" && name != "xmlns")
      return a;
  }
  return {};
}

std::string SoapRequest::addressing(std::string_view local) const {
  pugi::xml_node n = child(header_, local);
  // ReplyTo holds its URI one level down, in an Address element.
  if (local == "ReplyTo") n = child(n, "Address");
  return text(n);
}

SoapRequest::Result SoapRequest::read(std::string_view body) {
  Result result;
  auto document = std::make_shared<pugi::xml_document>();
  // The doctype is parsed only to be seen and refused; processing instructions and comments are
  // dropped; escapes are XML's own (pugixml has no entity expansion beyond those).
  const unsigned options = (pugi::parse_default | pugi::parse_doctype) & ~pugi::parse_pi;
  // load_buffer parses a copy of its own, so the document does not depend on the caller's body.
  const pugi::xml_parse_result parsed =
      document->load_buffer(body.data(), body.size(), options, pugi::encoding_utf8);
  if (!parsed) {
    result.why = std::string("not well-formed XML: ") + parsed.description() + " at byte " +
                 std::to_string(parsed.offset);
    return result;
  }
  pugi::xml_node envelope;
  for (pugi::xml_node n = document->first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_doctype) {
      result.why = "a SOAP message must not carry a document type declaration";
      return result;
    }
    if (n.type() == pugi::node_element) {
      if (envelope) {
        result.why = "more than one root element";
        return result;
      }
      envelope = n;
    }
  }
  // A SOAP 1.1 envelope has the same local name but another namespace, and is refused here.
  if (!is(envelope, "Envelope", ns::kSoap)) {
    result.why = "not a SOAP 1.2 Envelope";
    return result;
  }
  SoapRequest request;
  for (pugi::xml_node n = firstElement(envelope); n; n = n.next_sibling()) {
    // next_sibling also yields text between the elements.
    if (n.type() != pugi::node_element) continue;
    if (is(n, "Header", ns::kSoap)) request.header_ = n;
    if (is(n, "Body", ns::kSoap)) request.operation_ = firstElement(n);
  }
  if (!request.operation_) {
    result.why = "the Body holds no operation";
    return result;
  }
  // The token is looked for whatever mustUnderstand says: this device understands it.
  pugi::xml_node security = child(request.header_, "Security");
  if (security && namespaceOf(security) == ns::kWsse) {
    if (pugi::xml_node token = child(security, "UsernameToken")) {
      UsernameToken t;
      t.user = text(child(token, "Username"));
      pugi::xml_node password = child(token, "Password");
      t.password = text(password);
      // The Type is a URI of which only the last 13 characters, #PasswordText, are compared; a
      // #PasswordDigest type leaves passwordText false.
      const std::string_view type = attribute(password, "Type").value();
      // Without a Type, WS-Security takes the password as the text itself.
      t.passwordText =
          type.empty() || (type.size() >= 13 && type.substr(type.size() - 13) == "#PasswordText");
      t.nonce = text(child(token, "Nonce"));
      t.created = text(child(token, "Created"));
      request.token_ = std::move(t);
    }
  }
  // The document must move along with the request: header_ and operation_ are only handles into
  // it. Moving the shared_ptr leaves the document where it is, so they stay valid.
  request.document_ = std::move(document);
  result.request = std::move(request);
  return result;
}

}  // namespace ptzgate::onvif
