#pragma once

#include <cstdint>

// Class ids of the kernel factory. The same ids name the protocol layers inside a connection context.
inline constexpr std::uint32_t CLSID_cpCSocket = 4101;
inline constexpr std::uint32_t CLSID_cpCTimer = 4102;
inline constexpr std::uint32_t CLSID_cpCMutex = 4104;
inline constexpr std::uint32_t CLSID_cpCQoSContext = 4106;
inline constexpr std::uint32_t CLSID_nwCAgentLayer = 8195;
inline constexpr std::uint32_t CLSID_nwCStreamDispatcher = 8198;
inline constexpr std::uint32_t CLSID_nwCHTTPDownloader = 8201;
inline constexpr std::uint32_t CLSID_nwCHttpClientExLayer = 8207;
inline constexpr std::uint32_t CLSID_nwCCDNLocalClientLayer = 8213;
inline constexpr std::uint32_t CLSID_nwCSecureSocketClientLayer = 8215;

// The protocol-layer interface nwIQoSNetStack. An interface id only: no class is made for it.
inline constexpr std::uint32_t IID_nwIQoSNetStack = 8214;
