// The SOAP reader: operations whatever the prefixes, the UsernameToken, and every kind of
// message it must refuse without looking further.
#include "ptzgate/onvif/soap.h"

#include <gtest/gtest.h>

#include "ptzgate/onvif/soap_reply.h"

namespace ptzgate::onvif {
namespace {

TEST(SoapReader, FindsTheOperationByNamespaceWhateverThePrefix) {
  const struct {
    const char* body;
    const char* name;
    const char* space;
  } cases[] = {
      {"<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body>"
       "<GetProfiles xmlns=\"http://www.onvif.org/ver10/media/wsdl\"/></s:Body></s:Envelope>",
       "GetProfiles", ns::kMedia},
      {"<?xml version=\"1.0\"?><env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\""
       " xmlns:p=\"http://www.onvif.org/ver20/ptz/wsdl\"><env:Header/><env:Body>\n  <p:Stop>"
       "<p:ProfileToken>x</p:ProfileToken></p:Stop></env:Body></env:Envelope>",
       "Stop", ns::kPtz},
      // WS-Discovery's probe, as the onvif client sends it: default namespaces throughout.
      {"<Envelope xmlns=\"http://www.w3.org/2003/05/soap-envelope\"><Header/><Body>"
       "<Probe xmlns=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"><Types/></Probe>"
       "</Body></Envelope>",
       "Probe", ns::kDiscovery},
  };
  for (const auto& c : cases) {
    const auto read = SoapRequest::read(c.body);
    ASSERT_TRUE(read.request) << read.why;
    EXPECT_EQ(read.request->name(), c.name);
    EXPECT_EQ(read.request->nameSpace(), c.space);
  }
}

TEST(SoapReader, TakesTheUsernameTokenWhateverMustUnderstandSays) {
  const auto read = SoapRequest::read(
      "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Header>"
      "<Security s:mustUnderstand=\"1\" xmlns=\"http://docs.oasis-open.org/wss/2004/01/"
      "oasis-200401-wss-wssecurity-secext-1.0.xsd\"><UsernameToken><Username>nvr</Username>"
      "<Password Type=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-"
      "profile-1.0#PasswordDigest\">tuOSpGlFlIXsozq4HFNeeGeFLEI=</Password>"
      "<Nonce>LKqI6G/AikKCQrN0zqZFlg==</Nonce><Created xmlns=\"http://docs.oasis-open.org/wss/"
      "2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\">2010-09-16T07:50:45Z</Created>"
      "</UsernameToken></Security></s:Header><s:Body><GetStatus "
      "xmlns=\"http://www.onvif.org/ver20/ptz/wsdl\"/></s:Body></s:Envelope>");
  ASSERT_TRUE(read.request) << read.why;
  const auto& token = read.request->token();
  ASSERT_TRUE(token);
  EXPECT_EQ(token->user, "nvr");
  EXPECT_FALSE(token->passwordText);
  EXPECT_EQ(token->password, "tuOSpGlFlIXsozq4HFNeeGeFLEI=");
  EXPECT_EQ(token->nonce, "LKqI6G/AikKCQrN0zqZFlg==");
  EXPECT_EQ(token->created, "2010-09-16T07:50:45Z");
}

TEST(SoapReader, RefusesWhatIsNotOneSoap12Operation) {
  const std::string laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
      "<!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
      "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">]>"
      "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body>"
      "<GetHostname xmlns=\"http://www.onvif.org/ver10/device/wsdl\">&lol3;</GetHostname>"
      "</s:Body></s:Envelope>";
  const std::string external =
      "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><s:Envelope "
      "xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body><a>&e;</a></s:Body>"
      "</s:Envelope>";
  const struct {
    std::string body;
    const char* why;
  } cases[] = {
      {"", "not well-formed"},
      {"<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body>", "not well"},
      {laughs, "document type"},
      {external, "document type"},
      {"<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><a/></s:Body>"
       "</s:Envelope>",
       "not a SOAP 1.2"},
      {"<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body/></s:Envelope>",
       "no operation"},
      {"<Envelope/>", "not a SOAP 1.2"},
  };
  for (const auto& c : cases) {
    const auto read = SoapRequest::read(c.body);
    EXPECT_FALSE(read.request) << c.body;
    EXPECT_NE(read.why.find(c.why), std::string::npos) << read.why;
  }
}

TEST(SoapReply, EscapesEveryInsertedText) {
  EXPECT_EQ(fill("<a x=\"{}\">{}</a>", {"\"/><evil", "</a><b>&amp;\x01'"}),
            "<a x=\"&quot;/&gt;&lt;evil\">&lt;/a&gt;&lt;b&gt;&amp;amp;&apos;</a>");
  // The reply reads back as SOAP, the text as it was given.
  const std::string reply =
      envelope(fill("<tds:GetHostnameResponse><tds:Name>{}</tds:Name></tds:GetHostnameResponse>",
                    {"<gate> & \"north\""}));
  const auto read = SoapRequest::read(reply);
  ASSERT_TRUE(read.request) << read.why;
  EXPECT_EQ(read.request->nameSpace(), ns::kDevice);
  EXPECT_EQ(text(child(read.request->operation(), "Name")), "<gate> & \"north\"");
}

TEST(SoapReply, FaultsCarryCodeSubcodeAndReason) {
  const auto read =
      SoapRequest::read(fault("Sender", "ter:InvalidArgVal", "ter:NoProfile", "no profile <x>"));
  ASSERT_TRUE(read.request) << read.why;
  const pugi::xml_node f = read.request->operation();
  EXPECT_EQ(localName(f), "Fault");
  const pugi::xml_node code = child(f, "Code");
  EXPECT_EQ(text(child(code, "Value")), "s:Sender");
  EXPECT_EQ(text(child(child(code, "Subcode"), "Value")), "ter:InvalidArgVal");
  EXPECT_EQ(text(child(child(child(code, "Subcode"), "Subcode"), "Value")), "ter:NoProfile");
  EXPECT_EQ(text(child(child(f, "Reason"), "Text")), "no profile <x>");
}

}  // namespace
}  // namespace ptzgate::onvif
