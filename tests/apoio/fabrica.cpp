/*
 * Builds test packages in memory: a manifest is described as plain values, turned into JSON text
 * by para_json and texto or into the package library's records by para_registro, and signed with
 * libsodium Ed25519 keys. The signing path runs mensagem_assinada, then assinar_bytes, then hex,
 * and oferta ties it to a description by signing exactly the text it stores. The key comes from a
 * seed file read once by chave_de_teste. ArquivoDeTeste derives its declared size and digest from
 * its content unless a test overrides them. The JSON path and the records path read the same
 * declared values, so a faithful description gives matching text and records.
 */
#include "apoio/fabrica.hpp"

#include <sodium.h>

#include <fstream>
#include <stdexcept>

#include "pacote/assinatura.hpp"

namespace apoio {

namespace {

void iniciar_sodium() {
  // sodium_init returns 0 on the first success and 1 when already started, so every signing entry
  // point can call this again; only a negative result is a failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
}

std::array<std::uint8_t, 32> ler_semente() {
  // Only the first line is read, and de_hex must consume all of it, so a line ending in "\r" or
  // holding spaces is rejected as a bad seed; it also has to decode to exactly 32 bytes.
  const std::string caminho = std::string(TORNAVEX_APOIO_DIR) + "/chave-de-teste.semente.hex";
  std::ifstream arquivo(caminho);
  std::string linha;
  if (!std::getline(arquivo, linha)) throw std::runtime_error("cannot read " + caminho);
  const auto bytes = de_hex(linha);
  if (!bytes || bytes->size() != 32) throw std::runtime_error("bad seed in " + caminho);
  std::array<std::uint8_t, 32> semente{};
  std::copy(bytes->begin(), bytes->end(), semente.begin());
  return semente;
}

pacote::Destino destino_do_nome(const std::string& nome) {
  // Anything other than these five wire names throws, so para_registro fails on a description
  // whose destino was broken on purpose, while para_json writes that destino unchanged.
  if (nome == "programas") return pacote::Destino::Programas;
  if (nome == "clap") return pacote::Destino::Clap;
  if (nome == "vst3") return pacote::Destino::Vst3;
  if (nome == "au") return pacote::Destino::Au;
  if (nome == "dados") return pacote::Destino::Dados;
  throw std::invalid_argument("no record for destino " + nome);
}

std::string radical_minusculo(std::string_view pasta) {
  // Keeps the text before the first '.', or the whole text when there is none, and lower-cases
  // ASCII only: "Sintetizador.app" gives "sintetizador", and ".app" gives an empty stem.
  std::string radical(pasta.substr(0, pasta.find('.')));
  for (char& c : radical) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return radical;
}

}  // namespace

// ---- Keys and signatures -------------------------------------------------

ParDeChaves chave_da_semente(const std::array<std::uint8_t, 32>& semente) {
  iniciar_sodium();
  ParDeChaves par;
  // The same seed always gives the same pair, which lets a test rebuild a stranger's key from a
  // fixed seed.
  crypto_sign_seed_keypair(par.publica.data(), par.secreta.data(), semente.data());
  return par;
}

const ParDeChaves& chave_de_teste() {
  // A function-local static, so the seed file is read on the first call only; if reading throws,
  // the exception reaches the caller and the next call tries again.
  static const ParDeChaves par = chave_da_semente(ler_semente());
  return par;
}

std::string mensagem_assinada(std::string_view produto, std::string_view versao,
                              std::string_view plataforma, std::string_view manifesto,
                              std::string_view primeira_linha) {
  // Five lines joined by '\n' with no final newline: first line, product, version, platform, then
  // the manifest's SHA-256 in hex, so changing any byte of the manifest text changes the signed
  // message.
  std::string m(primeira_linha);
  for (std::string_view linha : {produto, versao, plataforma}) {
    m.push_back('\n');
    m.append(linha);
  }
  m.push_back('\n');
  m.append(pacote::sha256_hex(manifesto));
  return m;
}

std::array<std::uint8_t, 64> assinar_bytes(std::string_view mensagem, const ParDeChaves& chave) {
  iniciar_sodium();
  std::array<std::uint8_t, 64> assinatura{};
  // A detached signature leaves the message out of the output; the length pointer is optional in
  // libsodium, and the result is always 64 bytes.
  crypto_sign_detached(assinatura.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(mensagem.data()), mensagem.size(),
                       chave.secreta.data());
  return assinatura;
}

std::string hex(const std::uint8_t* bytes, std::size_t tamanho) {
  // sodium_bin2hex writes a terminating NUL, so the buffer needs 2n+1 characters; pop_back drops
  // that NUL and leaves exactly 2n digits.
  std::string texto(2 * tamanho + 1, '\0');
  sodium_bin2hex(texto.data(), texto.size(), bytes, tamanho);
  texto.pop_back();
  return texto;
}

std::optional<std::vector<std::uint8_t>> de_hex(std::string_view texto) {
  // An even-length text needs exactly half its length in bytes; no separators are ignored, so any
  // character the call does not consume leaves fim short of the end and gives nullopt.
  std::vector<std::uint8_t> bytes(texto.size() / 2);
  std::size_t lidos = 0;
  const char* fim = nullptr;
  if (sodium_hex2bin(bytes.data(), bytes.size(), texto.data(), texto.size(), nullptr, &lidos,
                     &fim) != 0 ||
      fim != texto.data() + texto.size()) {
    return std::nullopt;
  }
  bytes.resize(lidos);
  return bytes;
}

std::string assinar(std::string_view manifesto, std::string_view produto, std::string_view versao,
                    std::string_view plataforma, const ParDeChaves& chave) {
  // Two hex digits per signature byte give the 128-digit text.
  return hex(assinar_bytes(mensagem_assinada(produto, versao, plataforma, manifesto), chave));
}

// ---- Manifest descriptions ----------------------------------------------

std::uint64_t ArquivoDeTeste::tamanho_declarado() const {
  // The overrides let a test declare a size or digest that the stored content does not match.
  return tamanho ? *tamanho : conteudo.size();
}

std::string ArquivoDeTeste::sha256_declarado() const {
  return sha256 ? *sha256 : pacote::sha256_hex(conteudo);
}

ArquivoDeTeste arquivo(std::string caminho, std::string conteudo, std::uint32_t modo) {
  ArquivoDeTeste a;
  a.caminho = std::move(caminho);
  a.conteudo = std::move(conteudo);
  a.modo = modo;
  return a;
}

ArquivoDeTeste executavel(std::string caminho, std::string conteudo) {
  return arquivo(std::move(caminho), std::move(conteudo), 0755);
}

ArquivoDeTeste link_simbolico(std::string caminho, std::string alvo) {
  // The target text is kept in conteudo, so the declared size and digest are those of the target
  // text.
  ArquivoDeTeste a = arquivo(std::move(caminho), std::move(alvo), 0777);
  a.link = true;
  return a;
}

ComponenteDeTeste bundle(std::string destino, std::string pasta) {
  const std::string radical = radical_minusculo(pasta);
  ComponenteDeTeste c;
  // An empty stem falls back to "componente" for the id and "bin" for the executable. For
  // bundle("clap", "Sintetizador.clap") the id is "sintetizador", the part "sintetizador-clap.zip"
  // and the executable Contents/MacOS/sintetizador.
  c.id = radical.empty() ? "componente" : radical;
  c.nome = pasta;
  c.destino = std::move(destino);
  c.arquivo_da_parte = c.id + "-" + c.destino + ".zip";
  c.arquivos = {
      arquivo("Contents/Info.plist", "<plist version=\"1.0\"><dict/></plist>\n"),
      executavel("Contents/MacOS/" + (radical.empty() ? std::string("bin") : radical),
                 "#!/bin/sh\nexit 0\n"),
  };
  // Moved only here, after nome took its copy of pasta.
  c.pasta = std::move(pasta);
  return c;
}

ComponenteDeTeste dados(std::string produto) {
  ComponenteDeTeste c;
  c.id = "dados";
  c.nome = "Dados";
  c.destino = "dados";
  c.pasta = std::move(produto);
  c.arquivo_da_parte = "dados.zip";
  c.arquivos = {arquivo("presets/inicial.txt", "volume=7\n")};
  return c;
}

ManifestoDeTeste manifesto_valido() {
  ManifestoDeTeste m;
  m.abrir = "Sintetizador.app";
  m.componentes.push_back(bundle("programas", "Sintetizador.app"));
  return m;
}

nlohmann::ordered_json para_json(const ManifestoDeTeste& m) {
  // ordered_json keeps insertion order, so the same description always dumps to the same text and
  // gives the same signature.
  nlohmann::ordered_json componentes = nlohmann::ordered_json::array();
  for (const auto& c : m.componentes) {
    nlohmann::ordered_json arquivos = nlohmann::ordered_json::array();
    for (const auto& a : c.arquivos) {
      nlohmann::ordered_json j;
      j["caminho"] = a.caminho;
      j["tamanho"] = a.tamanho_declarado();
      j["sha256"] = a.sha256_declarado();
      if (a.modo) j["modo"] = *a.modo;
      if (a.link) j["link"] = a.conteudo;
      arquivos.push_back(std::move(j));
    }
    nlohmann::ordered_json jc;
    jc["id"] = c.id;
    jc["nome"] = c.nome;
    jc["destino"] = c.destino;
    jc["pasta"] = c.pasta;
    if (!c.atalho.empty()) jc["atalho"] = c.atalho;
    jc["parte"] = {{"arquivo", c.arquivo_da_parte},
                   {"tamanho", c.tamanho_da_parte},
                   {"sha256", c.sha256_da_parte}};
    jc["arquivos"] = std::move(arquivos);
    componentes.push_back(std::move(jc));
  }
  nlohmann::ordered_json j;
  j["formato"] = m.formato;
  j["produto"] = m.produto;
  j["versao"] = m.versao;
  j["plataforma"] = m.plataforma;
  j["nome"] = m.nome;
  if (!m.abrir.empty()) j["abrir"] = m.abrir;
  // The uninstall entry is nested under "legado" and only appears when desinstalar is set.
  if (!m.desinstalar.empty()) j["legado"] = {{"desinstalar", m.desinstalar}};
  j["componentes"] = std::move(componentes);
  return j;
}

// dump with no indent gives compact text with no whitespace between tokens.
std::string texto(const nlohmann::ordered_json& valor) { return valor.dump(); }

std::string texto(const ManifestoDeTeste& m) { return texto(para_json(m)); }

pacote::Manifesto para_registro(const ManifestoDeTeste& m) {
  pacote::Manifesto r;
  r.formato = m.formato;
  r.produto = m.produto;
  r.versao = m.versao;
  r.plataforma = m.plataforma;
  r.nome = m.nome;
  r.abrir = m.abrir;
  r.legado.desinstalar = m.desinstalar;
  for (const auto& c : m.componentes) {
    pacote::Componente rc;
    rc.id = c.id;
    rc.nome = c.nome;
    // Throws std::invalid_argument on an unknown wire name.
    rc.destino = destino_do_nome(c.destino);
    rc.pasta = c.pasta;
    rc.atalho = c.atalho;
    rc.parte = {c.arquivo_da_parte, c.tamanho_da_parte, c.sha256_da_parte};
    for (const auto& a : c.arquivos) {
      pacote::ArquivoDoPacote ra;
      ra.caminho = a.caminho;
      ra.tamanho = a.tamanho_declarado();
      ra.sha256 = a.sha256_declarado();
      ra.modo = a.modo;
      if (a.link) ra.link = a.conteudo;
      rc.arquivos.push_back(std::move(ra));
    }
    r.componentes.push_back(std::move(rc));
  }
  return r;
}

OfertaDeTeste oferta(const ManifestoDeTeste& m, const ParDeChaves& chave) {
  OfertaDeTeste o;
  o.produto = m.produto;
  o.versao = m.versao;
  o.manifesto = texto(m);
  // The signature covers o.manifesto exactly, so a test that edits that text afterwards holds an
  // offer whose signature no longer matches.
  o.assinatura = assinar(o.manifesto, o.produto, o.versao, m.plataforma, chave);
  return o;
}

}  // namespace apoio
