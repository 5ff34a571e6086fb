# Build settings: the API server, the package verification key and an extra CA.
#
# The defaults are the test values: the local demo store on the loopback
# interface, the public half of the test signing key (its private half lives
# only in tests/apoio) and the test CA that signs the demo store's certificate.
# A release build (TORNAVEX_RELEASE=ON) must be given all three and refuses the
# test values.

option(TORNAVEX_RELEASE "Release build: requires the real server, key and no extra CA" OFF)
# For the end-to-end tests only: WebKitGTK's automation (WebDriver) may drive the
# window. A release build refuses it.
option(TORNAVEX_AUTOMACAO "Test build: let WebDriver drive the window (end-to-end tests)" OFF)

set(_servidor_de_teste "https://127.0.0.1:47443")
set(_chave_de_teste "7c3ccfc42bc0984d82f7b2c5993765c8d405a2e7dd29ae28ec69d8e3ea645f14")
set(_ca_de_teste "${PROJECT_SOURCE_DIR}/tests/apoio/tls/ca.pem")

if(TORNAVEX_RELEASE)
  set(TORNAVEX_SERVIDOR "" CACHE STRING "Base URL of the store's API server")
  set(TORNAVEX_CHAVE_DOS_PACOTES "" CACHE STRING "Ed25519 public key that signs packages, 64 hexadecimal digits")
  set(TORNAVEX_CA_EXTRA "" CACHE FILEPATH "PEM file of a CA trusted besides the system's trust store")
else()
  set(TORNAVEX_SERVIDOR "${_servidor_de_teste}" CACHE STRING "Base URL of the store's API server")
  set(TORNAVEX_CHAVE_DOS_PACOTES "${_chave_de_teste}" CACHE STRING "Ed25519 public key that signs packages, 64 hexadecimal digits")
  set(TORNAVEX_CA_EXTRA "${_ca_de_teste}" CACHE FILEPATH "PEM file of a CA trusted besides the system's trust store")
endif()

if(NOT TORNAVEX_CHAVE_DOS_PACOTES MATCHES "^[0-9a-fA-F]+$")
  message(FATAL_ERROR "TORNAVEX_CHAVE_DOS_PACOTES must be 64 hexadecimal digits, got '${TORNAVEX_CHAVE_DOS_PACOTES}'")
endif()
string(LENGTH "${TORNAVEX_CHAVE_DOS_PACOTES}" _tamanho_da_chave)
if(NOT _tamanho_da_chave EQUAL 64)
  message(FATAL_ERROR "TORNAVEX_CHAVE_DOS_PACOTES must be 64 hexadecimal digits, got ${_tamanho_da_chave} characters")
endif()
string(TOLOWER "${TORNAVEX_CHAVE_DOS_PACOTES}" TORNAVEX_CHAVE_DOS_PACOTES_HEX)

if(NOT TORNAVEX_SERVIDOR MATCHES "^https?://[^/]")
  message(FATAL_ERROR "TORNAVEX_SERVIDOR must be an http(s) base URL, got '${TORNAVEX_SERVIDOR}'")
endif()

if(TORNAVEX_RELEASE)
  if(NOT TORNAVEX_SERVIDOR MATCHES "^https://")
    message(FATAL_ERROR "A release build needs an https TORNAVEX_SERVIDOR")
  endif()
  if(TORNAVEX_SERVIDOR STREQUAL _servidor_de_teste)
    message(FATAL_ERROR "A release build refuses the demo store's address as TORNAVEX_SERVIDOR")
  endif()
  if(TORNAVEX_CHAVE_DOS_PACOTES_HEX STREQUAL _chave_de_teste)
    message(FATAL_ERROR "A release build refuses the test key as TORNAVEX_CHAVE_DOS_PACOTES")
  endif()
  if(NOT TORNAVEX_CA_EXTRA STREQUAL "")
    message(FATAL_ERROR "A release build trusts only the system's trust store: TORNAVEX_CA_EXTRA must be empty")
  endif()
  if(TORNAVEX_AUTOMACAO)
    message(FATAL_ERROR "A release build refuses TORNAVEX_AUTOMACAO: automation is for the end-to-end tests")
  endif()
endif()

set(TORNAVEX_CA_EXTRA_PEM "")
if(NOT TORNAVEX_CA_EXTRA STREQUAL "")
  if(NOT EXISTS "${TORNAVEX_CA_EXTRA}")
    message(FATAL_ERROR "TORNAVEX_CA_EXTRA names a file that does not exist: ${TORNAVEX_CA_EXTRA}")
  endif()
  file(READ "${TORNAVEX_CA_EXTRA}" TORNAVEX_CA_EXTRA_PEM)
  if(NOT TORNAVEX_CA_EXTRA_PEM MATCHES "-----BEGIN CERTIFICATE-----")
    message(FATAL_ERROR "TORNAVEX_CA_EXTRA is not a PEM certificate: ${TORNAVEX_CA_EXTRA}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TORNAVEX_CA_EXTRA}")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/configuracao.hpp.in
               ${PROJECT_BINARY_DIR}/gerado/tornavex/configuracao.hpp @ONLY)
add_library(configuracao INTERFACE)
target_include_directories(configuracao INTERFACE ${PROJECT_BINARY_DIR}/gerado)
