/*
 * Answers ONVIF SOAP requests for one camera, turning them into XML replies and, for PTZ, into
 * calls on the camera service. Device::handle picks the device, media or PTZ service by the
 * operation's namespace, and that service then picks the operation by its name. The device and
 * media services answer from the settings and the caller's data alone; PTZ operations also read or
 * command the camera through cameras_, where refusal() turns an Outcome into a fault. Arguments
 * are checked before the camera service is asked to act, so a malformed request moves nothing.
 * Text replies are built with fill(), whose values must stand in the order of the {} marks in the
 * template.
 */
#include "ptzgate/onvif/services.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "ptzgate/onvif/discovery.h"
#include "ptzgate/onvif/soap_reply.h"
#include "ptzgate/onvif/values.h"

namespace ptzgate::onvif {
namespace {

using SysTime = std::chrono::system_clock::time_point;

// A device has one video source, one configuration of each kind and one PTZ node, so fixed tokens
// are enough. Clients send tokens back: GetNode compares against kNode, and GetConfiguration and
// GetConfigurationOptions against kPtzConfiguration, so a changed token fails for a client that
// remembered the old one.
constexpr const char* kVideoSource = "video_1";
constexpr const char* kSourceConfiguration = "vsc_1";
constexpr const char* kEncoderConfiguration = "vec_1";
constexpr const char* kPtzConfiguration = "ptz_1";
constexpr const char* kNode = "node_1";
// The only two coordinate spaces offered, both of velocities from -1 to 1. The node, the PTZ
// configuration and its options all name them and must agree. A space named inside a
// ContinuousMove is not read; its numbers are taken as being in these.
constexpr const char* kPanTiltVelocity =
    "http://www.onvif.org/ver10/tptz/PanTiltSpaces/VelocityGenericSpace";
constexpr const char* kZoomVelocity =
    "http://www.onvif.org/ver10/tptz/ZoomSpaces/VelocityGenericSpace";
// What the profile says of the encoder's video. The gateway does not see the video: these are
// the common values of the encoders such cameras sit behind, for clients that need a number.
constexpr const char* kWidth = "1920";
constexpr const char* kHeight = "1080";
constexpr const char* kFrameRate = "25";

// std::tm counts years from 1900 and months from 0, hence the two additions: March 2024 is held as
// 124 and 2 and is written as 2024 and 3. The numbers are not padded with zeros, since each has an
// element of its own.
std::string utcParts(SysTime now) {
  const std::tm tm = utcCalendar(now);
  return fill(
      "<tt:UTCDateTime><tt:Time><tt:Hour>{}</tt:Hour><tt:Minute>{}</tt:Minute>"
      "<tt:Second>{}</tt:Second></tt:Time><tt:Date><tt:Year>{}</tt:Year>"
      "<tt:Month>{}</tt:Month><tt:Day>{}</tt:Day></tt:Date></tt:UTCDateTime>",
      {std::to_string(tm.tm_hour), std::to_string(tm.tm_min), std::to_string(tm.tm_sec),
       std::to_string(tm.tm_year + 1900), std::to_string(tm.tm_mon + 1),
       std::to_string(tm.tm_mday)});
}

std::string ok(std::string body) { return envelope(body); }

Reply okReply(std::string body) { return Reply{200, ok(std::move(body))}; }

// Blames the request: a Sender fault with HTTP status 400. The subcode is fixed, and `detail`
// narrows it to what was wrong, such as ter:NoToken or ter:NoProfile.
Reply invalidArg(std::string_view detail, std::string_view reason) {
  return faultReply(true, "ter:InvalidArgVal", detail, reason);
}

// Goes out as a Receiver fault with status 500: the request may be well formed, but this device
// has no such operation.
Reply notSupported(std::string_view reason) {
  return faultReply(false, "ter:ActionNotSupported", "", reason);
}

// The camera service's answer as ONVIF's: nothing for a request taken, else the fault.
std::optional<Reply> refusal(const Outcome& outcome) {
  // The switch has no default so that a compiler warning can point out a Status added later but
  // not handled here; the return after it covers a value outside the enumerators. NotFound,
  // BadRequest and Forbidden become Sender faults (400). The rest, where the request was sound but
  // the camera could not take it now, become Receiver faults (500).
  switch (outcome.status) {
    case Status::Ok:
      return std::nullopt;
    case Status::NotFound:
      return invalidArg("ter:NoToken", outcome.message);
    case Status::BadRequest:
      return invalidArg("ter:InvalidArgVal", outcome.message);
    case Status::Forbidden:
      return faultReply(true, "ter:NotAuthorized", "", outcome.message);
    case Status::Held:
    case Status::HoldEnded:
    case Status::Busy:
    case Status::LineDown:
    case Status::ShuttingDown:
    case Status::Failed:
      return faultReply(false, "ter:Action", "", outcome.message);
  }
  return faultReply(false, "ter:Action", "", outcome.message);
}

// A velocity component: -1, 0 or +1 for the service, its size for the speed.
struct Component {
  int direction = 0;
  double size = 0;
};

// Splits one signed number into a direction and a size, because a MoveRequest keeps direction
// (axes) and speed apart. "-0.25" gives direction -1 and size 0.25, which hostSpeed() turns into
// 25. Text that is no number, or a number outside -1 to 1, gives nullopt, and the caller answers
// with a fault instead of clamping.
std::optional<Component> component(pugi::xml_attribute a) {
  const std::optional<double> v = readNumber(a.value());
  if (!v || *v < -1.0 || *v > 1.0) return std::nullopt;
  return Component{*v > 0 ? 1 : *v < 0 ? -1 : 0, std::fabs(*v)};
}

// The host scale's speed (1..100, 100 being the wire's fastest) for a velocity's size.
int hostSpeed(double size) {
  if (size <= 0) return 0;
  // The lower limit of 1 keeps a very slow move from becoming speed 0: 0.004 * 100 rounds to 0 and
  // is raised to 1, while 0.5 gives 50. Only a size of exactly zero or less gives 0, through the
  // test above.
  return std::max(1, static_cast<int>(std::lround(size * 100)));
}

std::string boolText(bool b) { return b ? "true" : "false"; }

// Shared by GetServices and the media service's GetServiceCapabilities so that both say the same.
// SnapshotUri is the only flag that depends on the camera; callers derive it from the same setting
// that GetSnapshotUri tests, so a snapshot is announced exactly when one can be given.
std::string mediaCapabilities(bool snapshot) {
  return fill(
      "<trt:Capabilities SnapshotUri=\"{}\" Rotation=\"false\" VideoSourceMode=\"false\" "
      "OSD=\"false\"><trt:ProfileCapabilities MaximumNumberOfProfiles=\"1\"/>"
      "<trt:StreamingCapabilities RTPMulticast=\"false\" RTP_TCP=\"true\" "
      "RTP_RTSP_TCP=\"true\" NonAggregateControl=\"false\"/></trt:Capabilities>",
      {boolText(snapshot)});
}

// These flags must match what GetStatus sends: MoveStatus is true because the reply has a
// MoveStatus element, and StatusPosition is false because it has no position.
constexpr const char* kPtzCapabilities =
    "<tptz:Capabilities EFlip=\"false\" Reverse=\"false\" GetCompatibleConfigurations=\"false\" "
    "MoveStatus=\"true\" StatusPosition=\"false\"/>";

}  // namespace

// A client's digest includes a timestamp, so it may have to read this device's clock before it can
// authenticate at all. Both name and namespace must match; an operation of the same name in
// another service is not exempt.
bool needsNoCredentials(const SoapRequest& request) {
  return request.name() == "GetSystemDateAndTime" && request.nameSpace() == ns::kDevice;
}

// All faults of these services are built here, which ties the HTTP status to the SOAP code:
// `sender` true gives 400 with Sender, false gives 500 with Receiver.
Reply faultReply(bool sender, std::string_view subcode, std::string_view detail,
                 std::string_view reason) {
  return Reply{sender ? 400 : 500, fault(sender ? "Sender" : "Receiver", subcode, detail, reason)};
}

Device::Device(CameraService& cameras, DeviceSettings settings)
    : cameras_(cameras), settings_(std::move(settings)) {}

// The namespace decides first because the services share operation names: GetServiceCapabilities
// exists in all three and has a different answer in each. The media service gets neither the
// caller nor the time, since its replies depend on neither.
Reply Device::handle(const SoapRequest& request, const Caller& caller, SysTime now) {
  const std::string_view space = request.nameSpace();
  if (space == ns::kDevice) return device(request, caller, now);
  if (space == ns::kMedia) return media(request);
  if (space == ns::kPtz) return ptz(request, caller, now);
  return notSupported("this device does not offer " + std::string(request.name()) + " of " +
                      std::string(space));
}

// ---- device ----

Reply Device::device(const SoapRequest& r, const Caller& c, SysTime now) {
  // The service addresses in the replies start from the caller's host rather than from a setting,
  // so two callers with different hosts are sent different addresses for the same device.
  const std::string base = "http://" + c.host;
  const std::string_view op = r.name();
  if (op == "GetSystemDateAndTime") {
    return okReply(
        "<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime>"
        "<tt:DateTimeType>NTP</tt:DateTimeType><tt:DaylightSavings>false</tt:DaylightSavings>"
        "<tt:TimeZone><tt:TZ>UTC0</tt:TZ></tt:TimeZone>" +
        utcParts(now) + "</tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>");
  }
  if (op == "GetCapabilities") {
    // The request's own arguments are not read: whatever category a client names, it gets the
    // device, media and PTZ sections together. The flags repeat in element form what deviceCaps
    // below says in attributes, so change the two together.
    return okReply(fill(
        "<tds:GetCapabilitiesResponse><tds:Capabilities>"
        "<tt:Device><tt:XAddr>{}/onvif/device_service</tt:XAddr>"
        "<tt:Network><tt:IPFilter>false</tt:IPFilter><tt:ZeroConfiguration>false"
        "</tt:ZeroConfiguration><tt:IPVersion6>false</tt:IPVersion6><tt:DynDNS>false</tt:DynDNS>"
        "</tt:Network><tt:System><tt:DiscoveryResolve>false</tt:DiscoveryResolve>"
        "<tt:DiscoveryBye>true</tt:DiscoveryBye><tt:RemoteDiscovery>false</tt:RemoteDiscovery>"
        "<tt:SystemBackup>false</tt:SystemBackup><tt:SystemLogging>false</tt:SystemLogging>"
        "<tt:FirmwareUpgrade>false</tt:FirmwareUpgrade><tt:SupportedVersions><tt:Major>2"
        "</tt:Major><tt:Minor>60</tt:Minor></tt:SupportedVersions></tt:System>"
        "<tt:Security><tt:TLS1.1>false</tt:TLS1.1><tt:TLS1.2>false</tt:TLS1.2>"
        "<tt:OnboardKeyGeneration>false</tt:OnboardKeyGeneration><tt:AccessPolicyConfig>false"
        "</tt:AccessPolicyConfig><tt:X.509Token>false</tt:X.509Token><tt:SAMLToken>false"
        "</tt:SAMLToken><tt:KerberosToken>false</tt:KerberosToken><tt:RELToken>false"
        "</tt:RELToken></tt:Security></tt:Device>"
        "<tt:Media><tt:XAddr>{}/onvif/media_service</tt:XAddr><tt:StreamingCapabilities>"
        "<tt:RTPMulticast>false</tt:RTPMulticast><tt:RTP_TCP>true</tt:RTP_TCP>"
        "<tt:RTP_RTSP_TCP>true</tt:RTP_RTSP_TCP></tt:StreamingCapabilities></tt:Media>"
        "<tt:PTZ><tt:XAddr>{}/onvif/ptz_service</tt:XAddr></tt:PTZ>"
        "</tds:Capabilities></tds:GetCapabilitiesResponse>",
        {base, base, base}));
  }
  // Kept in one string because GetServiceCapabilities and GetServices both send it.
  const std::string deviceCaps =
      "<tds:Network IPFilter=\"false\" ZeroConfiguration=\"false\" IPVersion6=\"false\" "
      "DynDNS=\"false\" NTP=\"0\" HostnameFromDHCP=\"false\"/>"
      "<tds:Security TLS1.0=\"false\" TLS1.1=\"false\" TLS1.2=\"false\" "
      "UsernameToken=\"true\" HttpDigest=\"true\" DefaultAccessPolicy=\"false\"/>"
      "<tds:System DiscoveryResolve=\"false\" DiscoveryBye=\"true\" RemoteDiscovery=\"false\" "
      "SystemBackup=\"false\" SystemLogging=\"false\" FirmwareUpgrade=\"false\"/>";
  if (op == "GetServiceCapabilities") {
    return okReply("<tds:GetServiceCapabilitiesResponse><tds:Capabilities>" + deviceCaps +
                   "</tds:Capabilities></tds:GetServiceCapabilitiesResponse>");
  }
  if (op == "GetServices") {
    // Only the exact text "true" adds the capabilities; with anything else the reply lists
    // namespaces, addresses and versions alone.
    const bool withCaps = text(child(r.operation(), "IncludeCapability")) == "true";
    // Wraps `caps` in a tds:Capabilities element, inside which each service's own Capabilities
    // element is expected. The media and PTZ strings already carry theirs, but deviceCaps is only
    // the inner part, so the call for the device service adds one around it. That is why
    // tds:Capabilities appears twice there.
    const auto service = [&](const char* space, const char* path, const std::string& caps,
                             const char* minor) {
      return fill("<tds:Service><tds:Namespace>{}</tds:Namespace><tds:XAddr>{}{}</tds:XAddr>",
                  {space, base, path}) +
             (withCaps ? "<tds:Capabilities>" + caps + "</tds:Capabilities>" : "") +
             fill(
                 "<tds:Version><tt:Major>2</tt:Major><tt:Minor>{}</tt:Minor></tds:Version>"
                 "</tds:Service>",
                 {minor});
    };
    return okReply("<tds:GetServicesResponse>" +
                   service(ns::kDevice, "/onvif/device_service",
                           "<tds:Capabilities>" + deviceCaps + "</tds:Capabilities>", "60") +
                   service(ns::kMedia, "/onvif/media_service",
                           mediaCapabilities(!settings_.camera.snapshot.empty()), "60") +
                   service(ns::kPtz, "/onvif/ptz_service", kPtzCapabilities, "60") +
                   "</tds:GetServicesResponse>");
  }
  if (op == "GetDeviceInformation") {
    // The hardware id is made of the configured camera id and its Pelco-D address: id 3 at address
    // 7 reads "camera 3, address 7". The serial number comes from the identity in the settings.
    return okReply(
        fill("<tds:GetDeviceInformationResponse><tds:Manufacturer>ptzgate</tds:Manufacturer>"
             "<tds:Model>{}</tds:Model><tds:FirmwareVersion>{}</tds:FirmwareVersion>"
             "<tds:SerialNumber>{}</tds:SerialNumber><tds:HardwareId>{}</tds:HardwareId>"
             "</tds:GetDeviceInformationResponse>",
             {"Pelco-D PTZ " + settings_.camera.name, PELCOD_VERSION, settings_.identity.serial,
              "camera " + std::to_string(settings_.camera.id) + ", address " +
                  std::to_string(settings_.camera.address)}));
  }
  if (op == "GetScopes") {
    std::string items;
    for (const std::string& scope : scopesOf(settings_.camera.name))
      items += fill(
          "<tds:Scopes><tt:ScopeDef>Fixed</tt:ScopeDef><tt:ScopeItem>{}</tt:ScopeItem>"
          "</tds:Scopes>",
          {scope});
    return okReply("<tds:GetScopesResponse>" + items + "</tds:GetScopesResponse>");
  }
  if (op == "GetNetworkInterfaces") {
    // Describes one interface with fixed name, MTU and prefix length. Only two values vary: the
    // MAC address comes from the device's identity, and the IPv4 address is the caller's
    // localAddress, so it depends on the request and not on the settings.
    return okReply(fill(
        "<tds:GetNetworkInterfacesResponse><tds:NetworkInterfaces token=\"eth0\">"
        "<tt:Enabled>true</tt:Enabled><tt:Info><tt:Name>eth0</tt:Name>"
        "<tt:HwAddress>{}</tt:HwAddress><tt:MTU>1500</tt:MTU></tt:Info>"
        "<tt:IPv4><tt:Enabled>true</tt:Enabled><tt:Config><tt:Manual><tt:Address>{}"
        "</tt:Address><tt:PrefixLength>32</tt:PrefixLength></tt:Manual><tt:DHCP>false</tt:DHCP>"
        "</tt:Config></tt:IPv4></tds:NetworkInterfaces></tds:GetNetworkInterfacesResponse>",
        {settings_.identity.mac, c.localAddress}));
  }
  if (op == "GetHostname") {
    return okReply(
        fill("<tds:GetHostnameResponse><tds:HostnameInformation><tt:FromDHCP>false</tt:FromDHCP>"
             "<tt:Name>{}</tt:Name></tds:HostnameInformation></tds:GetHostnameResponse>",
             {settings_.camera.name}));
  }
  return notSupported("the device service does not offer " + std::string(op));
}

// ---- media ----

std::string Device::profile() const {
  // Returns the inside of a profile without its outer element, because GetProfiles needs
  // trt:Profiles around it and GetProfile needs trt:Profile. The PTZ configuration is appended
  // last; it is what tells a client that this profile can be moved.
  return fill(
             "<tt:Name>{}</tt:Name>"
             "<tt:VideoSourceConfiguration token=\"{}\"><tt:Name>video</tt:Name>"
             "<tt:UseCount>1</tt:UseCount><tt:SourceToken>{}</tt:SourceToken>"
             "<tt:Bounds x=\"0\" y=\"0\" width=\"{}\" height=\"{}\"/>"
             "</tt:VideoSourceConfiguration>"
             "<tt:VideoEncoderConfiguration token=\"{}\"><tt:Name>h264</tt:Name>"
             "<tt:UseCount>1</tt:UseCount><tt:Encoding>H264</tt:Encoding>"
             "<tt:Resolution><tt:Width>{}</tt:Width><tt:Height>{}</tt:Height></tt:Resolution>"
             "<tt:Quality>5</tt:Quality><tt:RateControl><tt:FrameRateLimit>{}</tt:FrameRateLimit>"
             "<tt:EncodingInterval>1</tt:EncodingInterval><tt:BitrateLimit>4096</tt:BitrateLimit>"
             "</tt:RateControl><tt:H264><tt:GovLength>50</tt:GovLength>"
             "<tt:H264Profile>Main</tt:H264Profile></tt:H264>"
             "<tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>0.0.0.0"
             "</tt:IPv4Address></tt:Address><tt:Port>0</tt:Port><tt:TTL>1</tt:TTL>"
             "<tt:AutoStart>false</tt:AutoStart></tt:Multicast>"
             "<tt:SessionTimeout>PT60S</tt:SessionTimeout></tt:VideoEncoderConfiguration>",
             {settings_.camera.name, kSourceConfiguration, kVideoSource, kWidth, kHeight,
              kEncoderConfiguration, kWidth, kHeight, kFrameRate}) +
         ptzConfiguration("tt:PTZConfiguration");
}

// `element` fills both the opening and the closing tag, so it is first and last in the value list.
// A profile embeds the configuration as tt:PTZConfiguration, while the PTZ service returns it as
// tptz:PTZConfiguration. The timeout given here is the one continuousMove() applies when a request
// has no Timeout.
std::string Device::ptzConfiguration(const char* element) const {
  const std::string timeout = durationText(settings_.defaultTimeout);
  return fill(
      "<{} token=\"{}\"><tt:Name>ptz</tt:Name><tt:UseCount>1</tt:UseCount>"
      "<tt:NodeToken>{}</tt:NodeToken>"
      "<tt:DefaultContinuousPanTiltVelocitySpace>{}</tt:DefaultContinuousPanTiltVelocitySpace>"
      "<tt:DefaultContinuousZoomVelocitySpace>{}</tt:DefaultContinuousZoomVelocitySpace>"
      "<tt:DefaultPTZSpeed><tt:PanTilt x=\"1\" y=\"1\"/><tt:Zoom x=\"1\"/>"
      "</tt:DefaultPTZSpeed><tt:DefaultPTZTimeout>{}</tt:DefaultPTZTimeout></{}>",
      {element, kPtzConfiguration, kNode, kPanTiltVelocity, kZoomVelocity, timeout, element});
}

Reply Device::media(const SoapRequest& r) {
  const std::string_view op = r.name();
  // Read on demand, because operations such as GetProfiles and GetVideoSources carry no profile
  // token; noProfile() reads it again to quote it in the fault.
  const auto profileToken = [&]() { return text(child(r.operation(), "ProfileToken")); };
  const auto noProfile = [&]() {
    return invalidArg("ter:NoProfile", "no profile has the token '" + profileToken() + "'");
  };
  if (op == "GetServiceCapabilities") {
    return okReply("<trt:GetServiceCapabilitiesResponse>" +
                   mediaCapabilities(!settings_.camera.snapshot.empty()) +
                   "</trt:GetServiceCapabilitiesResponse>");
  }
  if (op == "GetProfiles") {
    return okReply(
        fill("<trt:GetProfilesResponse><trt:Profiles token=\"{}\" fixed=\"true\">", {kProfile}) +
        profile() + "</trt:Profiles></trt:GetProfilesResponse>");
  }
  if (op == "GetProfile") {
    if (profileToken() != kProfile) return noProfile();
    return okReply(
        fill("<trt:GetProfileResponse><trt:Profile token=\"{}\" fixed=\"true\">", {kProfile}) +
        profile() + "</trt:Profile></trt:GetProfileResponse>");
  }
  if (op == "GetVideoSources") {
    return okReply(
        fill("<trt:GetVideoSourcesResponse><trt:VideoSources token=\"{}\">"
             "<tt:Framerate>{}</tt:Framerate><tt:Resolution><tt:Width>{}</tt:Width>"
             "<tt:Height>{}</tt:Height></tt:Resolution></trt:VideoSources>"
             "</trt:GetVideoSourcesResponse>",
             {kVideoSource, kFrameRate, kWidth, kHeight}));
  }
  if (op == "GetStreamUri" || op == "GetSnapshotUri") {
    if (profileToken() != kProfile) return noProfile();
    const bool stream = op == "GetStreamUri";
    // The URI is handed out as configured; the stream setup and protocol a client asks for are not
    // read. An empty setting means the camera has none, and the client gets a fault instead of an
    // empty address.
    const std::string& uri = stream ? settings_.camera.stream : settings_.camera.snapshot;
    if (uri.empty())
      return faultReply(
          false, "ter:ActionNotSupported", "",
          std::string("this camera has no ") + (stream ? "stream" : "snapshot") + " configured");
    // Both operations have the same reply layout, so the operation's name builds the opening and
    // closing response tags.
    return okReply(
        fill("<trt:{}Response><trt:MediaUri><tt:Uri>{}</tt:Uri>"
             "<tt:InvalidAfterConnect>false</tt:InvalidAfterConnect>"
             "<tt:InvalidAfterReboot>false</tt:InvalidAfterReboot>"
             "<tt:Timeout>PT0S</tt:Timeout></trt:MediaUri></trt:{}Response>",
             {op, uri, op}));
  }
  return notSupported("the media service does not offer " + std::string(op));
}

// ---- PTZ ----

int Device::maximumPresets() const {
  // Counts the numbers a client could use: 1 to 255 without the home preset and the reserved ones.
  // With a home preset and two other numbers reserved that makes 252. setPreset() refuses the same
  // numbers, so the two rules must change together. The counter is an int because a uint8_t would
  // wrap from 255 to 0 and the loop would not end.
  int count = 0;
  for (int n = 1; n <= 255; ++n)
    if (n != settings_.homePreset &&
        !cameras_.presetReserved(settings_.camera.id, static_cast<uint8_t>(n)))
      ++count;
  return count;
}

std::string Device::node() const {
  return fill(
      "<tt:Name>{}</tt:Name><tt:SupportedPTZSpaces>"
      "<tt:ContinuousPanTiltVelocitySpace><tt:URI>{}</tt:URI>"
      "<tt:XRange><tt:Min>-1</tt:Min><tt:Max>1</tt:Max></tt:XRange>"
      "<tt:YRange><tt:Min>-1</tt:Min><tt:Max>1</tt:Max></tt:YRange>"
      "</tt:ContinuousPanTiltVelocitySpace>"
      "<tt:ContinuousZoomVelocitySpace><tt:URI>{}</tt:URI>"
      "<tt:XRange><tt:Min>-1</tt:Min><tt:Max>1</tt:Max></tt:XRange>"
      "</tt:ContinuousZoomVelocitySpace></tt:SupportedPTZSpaces>"
      "<tt:MaximumNumberOfPresets>{}</tt:MaximumNumberOfPresets>"
      "<tt:HomeSupported>true</tt:HomeSupported>",
      {settings_.camera.name, kPanTiltVelocity, kZoomVelocity, std::to_string(maximumPresets())});
}

// Gives a number only for a preset that the camera service lists now. The home preset is treated
// as unknown even if it is listed, so RemovePreset cannot delete the home position and GotoPreset
// cannot reach it under a plain token.
std::optional<uint8_t> Device::knownPreset(pugi::xml_node token) const {
  const std::optional<uint8_t> number = readPresetToken(text(token));
  if (!number || *number == settings_.homePreset) return std::nullopt;
  for (const Preset& p : cameras_.presets(settings_.camera.id))
    if (p.number == *number) return number;
  return std::nullopt;
}

// Order matters here: capabilities, nodes and configurations are answered first because their
// requests carry no profile token. After them the token is checked once for all operations that
// touch the camera. An unknown operation therefore gets the "does not offer" fault only if its
// profile token is right; otherwise it gets ter:NoProfile.
Reply Device::ptz(const SoapRequest& r, const Caller& c, SysTime now) {
  const std::string_view op = r.name();
  const pugi::xml_node in = r.operation();
  const uint64_t id = settings_.camera.id;
  if (op == "GetServiceCapabilities") {
    return okReply(std::string("<tptz:GetServiceCapabilitiesResponse>") + kPtzCapabilities +
                   "</tptz:GetServiceCapabilitiesResponse>");
  }
  if (op == "GetNodes") {
    return okReply(fill("<tptz:GetNodesResponse><tptz:PTZNode token=\"{}\" "
                        "FixedHomePosition=\"false\" GeoMove=\"false\">",
                        {kNode}) +
                   node() + "</tptz:PTZNode></tptz:GetNodesResponse>");
  }
  if (op == "GetNode") {
    if (text(child(in, "NodeToken")) != kNode)
      return invalidArg("ter:NoEntity", "no PTZ node has that token");
    return okReply(fill("<tptz:GetNodeResponse><tptz:PTZNode token=\"{}\" "
                        "FixedHomePosition=\"false\" GeoMove=\"false\">",
                        {kNode}) +
                   node() + "</tptz:PTZNode></tptz:GetNodeResponse>");
  }
  if (op == "GetConfigurations") {
    return okReply("<tptz:GetConfigurationsResponse>" + ptzConfiguration("tptz:PTZConfiguration") +
                   "</tptz:GetConfigurationsResponse>");
  }
  // The two requests name the same token differently, PTZConfigurationToken in one and
  // ConfigurationToken in the other, so the element to read depends on the operation.
  if (op == "GetConfiguration" || op == "GetConfigurationOptions") {
    const std::string token =
        text(child(in, op == "GetConfiguration" ? "PTZConfigurationToken" : "ConfigurationToken"));
    if (token != kPtzConfiguration)
      return invalidArg("ter:NoConfig", "no PTZ configuration has that token");
    if (op == "GetConfiguration")
      return okReply("<tptz:GetConfigurationResponse>" + ptzConfiguration("tptz:PTZConfiguration") +
                     "</tptz:GetConfigurationResponse>");
    // The timeout range announced here is the one continuousMove() enforces, kMinTimeout to the
    // camera service's maxMove(). If they differed, clients would be refused values they had been
    // offered.
    return okReply(
        fill("<tptz:GetConfigurationOptionsResponse><tptz:PTZConfigurationOptions>"
             "<tt:Spaces><tt:ContinuousPanTiltVelocitySpace><tt:URI>{}</tt:URI>"
             "<tt:XRange><tt:Min>-1</tt:Min><tt:Max>1</tt:Max></tt:XRange>"
             "<tt:YRange><tt:Min>-1</tt:Min><tt:Max>1</tt:Max></tt:YRange>"
             "</tt:ContinuousPanTiltVelocitySpace><tt:ContinuousZoomVelocitySpace>"
             "<tt:URI>{}</tt:URI><tt:XRange><tt:Min>-1</tt:Min><tt:Max>1</tt:Max>"
             "</tt:XRange></tt:ContinuousZoomVelocitySpace></tt:Spaces>"
             "<tt:PTZTimeout><tt:Min>{}</tt:Min><tt:Max>{}</tt:Max></tt:PTZTimeout>"
             "</tptz:PTZConfigurationOptions></tptz:GetConfigurationOptionsResponse>",
             {kPanTiltVelocity, kZoomVelocity, durationText(kMinTimeout),
              durationText(cameras_.maxMove())}));
  }
  // Everything below acts on the profile's camera.
  if (text(child(in, "ProfileToken")) != kProfile)
    return invalidArg("ter:NoProfile", "no profile has that token");
  if (op == "ContinuousMove") return continuousMove(in, c);
  if (op == "Stop") return stop(in, c);
  if (op == "GetStatus") {
    // The pointer is null when the camera service has no state for this id, so it must be tested
    // before use.
    const CameraState* s = cameras_.state(id);
    if (s == nullptr) return faultReply(false, "ter:Action", "", "the camera is gone");
    // While the camera settles, both parts are reported as MOVING, even if only one of them was
    // driven. A client that waits for IDLE thus waits until settling is over as well.
    const bool panTilt = s->panTiltMoving || s->settling;
    const bool zoom = s->zoomMoving || s->settling;
    return okReply(
        fill("<tptz:GetStatusResponse><tptz:PTZStatus><tt:MoveStatus>"
             "<tt:PanTilt>{}</tt:PanTilt><tt:Zoom>{}</tt:Zoom></tt:MoveStatus>"
             "<tt:UtcTime>{}</tt:UtcTime></tptz:PTZStatus></tptz:GetStatusResponse>",
             {panTilt ? "MOVING" : "IDLE", zoom ? "MOVING" : "IDLE", dateTimeText(now)}));
  }
  if (op == "GetPresets") {
    std::string list;
    for (const Preset& p : cameras_.presets(id)) {
      // The home preset has operations of its own, and knownPreset() would refuse its token, so it
      // is not listed. A preset without a name is listed without a tt:Name element.
      if (p.number == settings_.homePreset) continue;
      list += fill("<tptz:Preset token=\"{}\">", {std::to_string(p.number)}) +
              (p.name.empty() ? "" : fill("<tt:Name>{}</tt:Name>", {p.name})) + "</tptz:Preset>";
    }
    return okReply("<tptz:GetPresetsResponse>" + list + "</tptz:GetPresetsResponse>");
  }
  if (op == "SetPreset") return setPreset(in, c);
  if (op == "GotoPreset" || op == "RemovePreset") {
    const std::optional<uint8_t> preset = knownPreset(child(in, "PresetToken"));
    if (!preset) return invalidArg("ter:NoToken", "no preset has that token");
    // Both calls return an Outcome, so refusal and reply are handled once for the two operations.
    // The number has passed knownPreset(), yet the service may still refuse, for example while
    // another operator holds the camera.
    const Outcome o = op == "GotoPreset" ? cameras_.gotoPreset(id, c.who, *preset)
                                         : cameras_.clearPreset(id, c.who, *preset);
    if (auto fault = refusal(o)) return *fault;
    return okReply(fill("<tptz:{}Response/>", {op}));
  }
  if (op == "GotoHomePosition" || op == "SetHomePosition") {
    // Home is an ordinary preset under a number set aside in the settings. Setting it stores the
    // current position there, which is why the node says FixedHomePosition is false.
    const Outcome o = op == "GotoHomePosition"
                          ? cameras_.gotoPreset(id, c.who, settings_.homePreset)
                          : cameras_.setPreset(id, c.who, settings_.homePreset);
    if (auto fault = refusal(o)) return *fault;
    return okReply(fill("<tptz:{}Response/>", {op}));
  }
  return notSupported("the PTZ service does not offer " + std::string(op) +
                      ": a Pelco-D camera moves continuously and to presets only");
}

// Fills a MoveRequest and sends it only after all parts have passed, so a good PanTilt beside a
// bad Zoom moves nothing. For example, PanTilt x="-0.5" y="0" without Zoom or Timeout gives pan
// -1, tilt 0, speeds 50 and 0, no zoom axis, and an end after defaultTimeout.
Reply Device::continuousMove(pugi::xml_node in, const Caller& c) {
  const pugi::xml_node velocity = child(in, "Velocity");
  if (!velocity) return invalidArg("ter:InvalidArgVal", "ContinuousMove needs a Velocity");
  MoveRequest move;
  if (pugi::xml_node panTilt = child(velocity, "PanTilt")) {
    const auto x = component(attribute(panTilt, "x"));
    const auto y = component(attribute(panTilt, "y"));
    if (!x || !y)
      return invalidArg("ter:InvalidVelocity", "PanTilt x and y must be numbers from -1 to 1");
    move.axes.pan = x->direction;
    move.axes.tilt = y->direction;
    move.speed = Speed{hostSpeed(x->size), hostSpeed(y->size)};
  }
  if (pugi::xml_node zoom = child(velocity, "Zoom")) {
    const auto x = component(attribute(zoom, "x"));
    if (!x) return invalidArg("ter:InvalidVelocity", "Zoom x must be a number from -1 to 1");
    // Only the direction of a zoom goes into the request; its size is checked for range but sets
    // no speed.
    move.axes.zoom = x->direction;
  }
  // Tests for axes the request left out. Pan and tilt are filled together above, so looking at pan
  // is enough for both.
  if (!move.axes.pan && !move.axes.zoom)
    return invalidArg("ter:InvalidVelocity", "the Velocity names neither PanTilt nor Zoom");
  // A move always gets an end, so a client that vanishes without sending Stop does not leave the
  // camera running. A Timeout outside the range is refused, not shortened, so the client learns
  // that its move would not last as long as it asked.
  std::chrono::milliseconds end = settings_.defaultTimeout;
  if (pugi::xml_node timeout = child(in, "Timeout")) {
    const std::optional<std::chrono::milliseconds> t = readDuration(text(timeout));
    if (!t || *t < kMinTimeout || *t > cameras_.maxMove())
      return invalidArg("ter:TimeoutNotSupported", "Timeout must be a duration from " +
                                                       durationText(kMinTimeout) + " to " +
                                                       durationText(cameras_.maxMove()));
    end = *t;
  }
  move.end = MoveEnd::afterTime(end);
  if (auto fault = refusal(cameras_.move(settings_.camera.id, c.who, move))) return *fault;
  return okReply("<tptz:ContinuousMoveResponse/>");
}

Reply Device::stop(pugi::xml_node in, const Caller& c) {
  const uint64_t id = settings_.camera.id;
  // Home Assistant's Stop names PanTilt only and would leave a zoom running: unless the camera
  // follows the flags strictly, every Stop stops the whole camera.
  const auto flag = [&](const char* name) {
    // A missing flag counts as true, and only the exact text "false" clears it. A Stop that names
    // neither PanTilt nor Zoom therefore stops both, even with strictStop.
    const pugi::xml_node n = child(in, name);
    return !n || text(n) != "false";
  };
  const bool panTilt = !settings_.strictStop || flag("PanTilt");
  const bool zoom = !settings_.strictStop || flag("Zoom");
  Outcome o;
  // A full stop uses the service's own stop(). Only strictStop can lead to the other branch, and
  // when both flags are "false" neither branch runs and the camera service is not called.
  if (panTilt && zoom) {
    o = cameras_.stop(id, c.who);
  } else if (panTilt || zoom) {
    // A partial stop is a move whose flagged axes are 0 and whose other axes stay unset. With
    // strictStop, PanTilt "false" and Zoom "true", only zoom is set to 0, while pan and tilt are
    // not mentioned in the request.
    MoveRequest partial;
    if (panTilt) partial.axes.pan = partial.axes.tilt = 0;
    if (zoom) partial.axes.zoom = 0;
    partial.end = MoveEnd::afterTime(settings_.defaultTimeout);
    o = cameras_.move(id, c.who, partial);
  }
  if (auto fault = refusal(o)) return *fault;
  return okReply("<tptz:StopResponse/>");
}

Reply Device::setPreset(pugi::xml_node in, const Caller& c) {
  const uint64_t id = settings_.camera.id;
  // Stays empty when the request has no PresetName, so the camera service can tell "no name given"
  // from a name. A PresetName that is present but empty is refused.
  std::optional<std::string> name;
  if (pugi::xml_node n = child(in, "PresetName")) {
    name = text(n);
    if (name->empty() || name->size() > 64)
      return invalidArg("ter:InvalidPresetName", "a preset name has 1 to 64 characters");
    // The bytes are read as unsigned because plain char may be signed: the bytes of UTF-8 letters,
    // 0x80 and above, would then be negative and count as control characters.
    for (const unsigned char ch : *name)
      if (ch < 0x20 || ch == 0x7F)
        return invalidArg("ter:InvalidPresetName", "a preset name holds no control characters");
  }
  // 0 means that no number has been chosen yet; preset numbers start at 1. An empty PresetToken is
  // treated like a missing one and asks for a new preset.
  uint8_t number = 0;
  if (pugi::xml_node token = child(in, "PresetToken"); token && !text(token).empty()) {
    const std::optional<uint8_t> n = readPresetToken(text(token));
    // The preset need not exist yet, unlike in knownPreset(): a client may choose a free number
    // itself or store a listed preset again. Only the home preset and reserved numbers are
    // refused.
    if (!n || *n == settings_.homePreset || cameras_.presetReserved(id, *n))
      return invalidArg("ter:NoToken", "no preset can have the token '" + text(token) + "'");
    number = *n;
  } else {
    // A new preset takes the lowest number nothing else uses.
    const std::vector<Preset> existing = cameras_.presets(id);
    // Stops at the first free number, since a number other than 0 ends the loop. With presets 1
    // and 2 stored and home at 3, the new preset becomes 4, and a gap left by a removed preset is
    // filled first.
    for (int n = 1; n <= 255 && number == 0; ++n) {
      bool used = n == settings_.homePreset || cameras_.presetReserved(id, static_cast<uint8_t>(n));
      for (const Preset& p : existing) used = used || p.number == n;
      if (!used) number = static_cast<uint8_t>(n);
    }
    if (number == 0)
      return faultReply(false, "ter:Action", "ter:TooManyPresets",
                        "every preset number of this camera is in use");
  }
  if (auto fault = refusal(cameras_.setPreset(id, c.who, number, name))) return *fault;
  // Returns the number as decimal text, the same form GetPresets uses for its tokens, so the
  // client can pass it on to GotoPreset or RemovePreset.
  return okReply(
      fill("<tptz:SetPresetResponse><tptz:PresetToken>{}</tptz:PresetToken>"
           "</tptz:SetPresetResponse>",
           {std::to_string(number)}));
}

}  // namespace ptzgate::onvif
