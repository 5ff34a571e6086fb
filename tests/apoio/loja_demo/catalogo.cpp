/*
 * Builds a demonstration store catalogue once: product JSON is parsed, each picture name becomes a
 * hash-derived id paired with a generated JPEG, PNG or WebP image, and every product with a
 * package description gets a signed package. Package parts are real ZIP archives built with the
 * test factory, and each part's size and SHA-256 digest go into the manifest before it is turned
 * to text and signed. The product's JSON then receives the package's total size. catalogo() builds
 * everything on first use and later calls share the result; achar_produto searches the built
 * products by id.
 */
#include "catalogo.hpp"

#include <openssl/sha.h>

#include <random>
#include <string_view>
#include <vector>

#include "apoio/fabrica.hpp"
#include "apoio/zip.hpp"
#include "imagens.hpp"
#include "loja_demo.hpp"

namespace loja_demo {

namespace {

// The products, with pictures named in readable form ("capa-..."); the names
// become 32-digit ids and real pictures when the catalogue is built. The
// `pacote` members get their size from the package built below.
constexpr std::string_view kProdutos = R"JSON([
{"id":"tornavex-vitrine","nome":"Tornavex Vitrine","subtitulo":"Piano, órgão e sintetizador para o palco",
 "categoria":"Instrumento","destaque":true,
 "descricao":"Três teclados num só instrumento: um piano de cauda gravado nota a nota, um órgão com drawbars e um sintetizador analógico pensado para tocar ao vivo.",
 "capa":{"id":"capa-tornavex-vitrine"},
 "telas":[{"id":"tela-tornavex-vitrine-1","legenda":"O palco com os três teclados"},
          {"id":"tela-tornavex-vitrine-2","legenda":"Mixer e efeitos"}],
 "tags":["App","AU","VST3","CLAP"],
 "venda":{"habilitada":true,"modalidade":"avulso","assinatura_disponivel":false,"checkout_disponivel":true,"avulso_centavos":49700},
 "pacote":{"versao":"2.3.1","criado":"2026-11-28T14:05:00Z","notas":"Novo timbre de piano elétrico.\nLatência menor no modo palco.","plataforma":"macos-arm64"}},
{"id":"orgao-classico","nome":"Órgão Clássico","subtitulo":"Rodas fônicas e caixa giratória",
 "categoria":"Instrumento","destaque":true,
 "descricao":"O órgão de rodas fônicas dos anos 60, com percussão, vibrato e a caixa giratória gravada em estúdio.",
 "capa":{"id":"capa-orgao-classico"},
 "telas":[{"id":"tela-orgao-classico-1","legenda":"Drawbars e percussão"},{"id":"tela-orgao-classico-2","legenda":""}],
 "tags":["App","VST3"],
 "venda":{"habilitada":true,"modalidade":"avulso","assinatura_disponivel":false,"checkout_disponivel":true,"avulso_centavos":29700},
 "pacote":{"versao":"1.8.0","criado":"2026-10-02T09:30:00Z","notas":"Simulação da caixa giratória refeita.","plataforma":"macos-arm64"}},
{"id":"cordas-de-camara","nome":"Cordas de Câmara","subtitulo":"Quarteto gravado em sala de concerto",
 "categoria":"Instrumento","destaque":false,
 "descricao":"Violinos, viola e violoncelo com articulações de arco, pizzicato e tremolo.",
 "capa":{"id":"capa-cordas-de-camara"},"telas":[],"tags":["AU","VST3","CLAP"],
 "venda":{"habilitada":true,"modalidade":"avulso","assinatura_disponivel":false,"checkout_disponivel":true,"avulso_centavos":34700},
 "lancamento":{"pre_venda":true,"conteudo_disponivel":false,"data_prevista":"2027-03-15"}},
{"id":"reverb-catedral","nome":"Reverb Catedral","subtitulo":"Espaços grandes, cauda longa",
 "categoria":"Efeito","destaque":false,
 "descricao":"Reverberação por convolução com respostas de igrejas e salas de concerto brasileiras.",
 "capa":{"id":"capa-reverb-catedral"},"telas":[{"id":"tela-reverb-catedral-1","legenda":"Editor de resposta"}],
 "tags":["VST3","CLAP"],
 "venda":{"habilitada":true,"modalidade":"avulso","assinatura_disponivel":false,"checkout_disponivel":true,"avulso_centavos":14900},
 "pacote":{"versao":"1.4.0","criado":"2026-09-12T18:00:00Z","notas":"","plataforma":"macos-arm64"}},
{"id":"eco-de-fita","nome":"Eco de Fita","subtitulo":"Delay de fita com saturação",
 "categoria":"Efeito","destaque":false,
 "descricao":"O eco de três cabeças com o desgaste da fita, o wow e o flutter, agora por assinatura.",
 "capa":{"id":"capa-eco-de-fita"},"telas":[],"tags":["VST3"],
 "venda":{"habilitada":true,"modalidade":"recorrente","assinatura_disponivel":true,"checkout_disponivel":true,"mensal_centavos":2990,"anual_centavos":29900},
 "pacote":{"versao":"3.0.2","criado":"2026-12-01T12:00:00Z","notas":"Modo ping-pong.","plataforma":"macos-arm64"}},
{"id":"afinador-estudio","nome":"Afinador de Estúdio","subtitulo":"Afinação precisa para gravação",
 "categoria":"Utilitário","destaque":false,
 "descricao":"Afinador cromático com temperamentos históricos e referência ajustável.",
 "telas":[],"tags":["VST3"],"preco":"Grátis",
 "pacote":{"versao":"1.0.3","criado":"2026-06-20T10:00:00Z","notas":"","plataforma":"macos-arm64"}},
{"id":"vitrine-jazz","nome":"Vitrine Jazz","subtitulo":"Timbres de clube para o Vitrine",
 "categoria":"Instrumento","destaque":false,
 "descricao":"Pianos de armário, Rhodes e órgãos de igreja para o Tornavex Vitrine.",
 "capa":{"id":"capa-vitrine-jazz"},"telas":[],"tags":["Expansão"],
 "venda":{"habilitada":true,"modalidade":"avulso","assinatura_disponivel":false,"checkout_disponivel":true,"avulso_centavos":9900},
 "relacao":{"tipo":"extensao","produto_base":"tornavex-vitrine","base_nome":"Tornavex Vitrine"}},
{"id":"orgao-classico-essencial","nome":"Órgão Clássico Essencial","subtitulo":"O mesmo órgão, menos registros",
 "categoria":"Instrumento","destaque":false,
 "descricao":"Uma edição mais leve do Órgão Clássico, para quem está começando.",
 "capa":{"id":"capa-orgao-classico-essencial"},"telas":[],"tags":["VST3"],
 "venda":{"habilitada":true,"modalidade":"avulso","assinatura_disponivel":false,"checkout_disponivel":true,"avulso_centavos":9700},
 "relacao":{"tipo":"edicao","produto_base":"orgao-classico","base_nome":"Órgão Clássico"}}
])JSON";

// What each package holds: the product's display name (bundle names), and per
// component its destination and the size of its sample data. Sizes add up to a
// few MB so that an install shows its progress.
struct ComponenteDemo {
  const char* id;
  const char* nome;
  const char* destino;
  const char* extensao;
  // Size in bytes of the sample data file in this component's bundle.
  std::size_t dados;
};

struct PacoteDescrito {
  const char* produto;
  // Also the executable name written into Info.plist and Contents/MacOS.
  const char* radical;  // bundle names: radical + extension
  std::vector<ComponenteDemo> componentes;
};

const std::vector<PacoteDescrito>& pacotes_descritos() {
  // Each product here must also appear in kProdutos, with a pacote.versao member there, or it gets
  // no package; products in kProdutos that are missing here are listed with no package. Sizes are
  // shifts: 3u << 20 is 3 MiB and 512u << 10 is 512 KiB.
  static const std::vector<PacoteDescrito> p = {
      {"tornavex-vitrine",
       "TornavexVitrine",
       {{"app", "App", "programas", ".app", 3u << 20},
        {"vst3", "Plugin VST3", "vst3", ".vst3", 1u << 20},
        {"clap", "Plugin CLAP", "clap", ".clap", 512u << 10},
        {"au", "Plugin AU", "au", ".component", 512u << 10}}},
      {"orgao-classico",
       "OrgaoClassico",
       {{"app", "App", "programas", ".app", 2u << 20},
        {"vst3", "Plugin VST3", "vst3", ".vst3", 1u << 20}}},
      {"reverb-catedral",
       "ReverbCatedral",
       {{"vst3", "Plugin VST3", "vst3", ".vst3", 1u << 20},
        {"clap", "Plugin CLAP", "clap", ".clap", 512u << 10}}},
      {"eco-de-fita", "EcoDeFita", {{"vst3", "Plugin VST3", "vst3", ".vst3", 640u << 10}}},
      {"afinador-estudio",
       "AfinadorEstudio",
       {{"vst3", "Plugin VST3", "vst3", ".vst3", 320u << 10}}},
  };
  return p;
}

// Bytes that do not compress, the same on every run.
std::string dados_de_exemplo(std::size_t tamanho, std::uint32_t semente) {
  // std::mt19937 is fully specified by the standard, so a seed gives the same bytes on every
  // platform; keeping only the low 8 bits of each draw gives bytes that deflate cannot shrink.
  std::mt19937 gerador(semente);
  std::string s(tamanho, '\0');
  for (char& c : s) c = static_cast<char>(gerador() & 0xff);
  return s;
}

std::string info_plist(const std::string& executavel, const std::string& produto,
                       const std::string& nome, const std::string& versao,
                       const std::string& tipo) {
  // A minimal bundle property list: executable name, an identifier built from the product id, the
  // display name, the package type and the short version string.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
         "  <key>CFBundleExecutable</key><string>" +
         executavel + "</string>\n  <key>CFBundleIdentifier</key><string>com.tornavex." + produto +
         "</string>\n  <key>CFBundleName</key><string>" + nome +
         "</string>\n  <key>CFBundlePackageType</key><string>" + tipo +
         "</string>\n  <key>CFBundleShortVersionString</key><string>" + versao +
         "</string>\n</dict>\n</plist>\n";
}

PacoteDemo construir_pacote(const PacoteDescrito& d, const nlohmann::json& produto) {
  apoio::ManifestoDeTeste m;
  m.produto = d.produto;
  m.versao = produto["pacote"]["versao"].get<std::string>();
  m.nome = produto["nome"].get<std::string>();
  std::uint32_t semente = 1;
  // Multiplies by 31 and adds each byte, wrapping modulo 2^32: "ab" gives 1*31+97 = 128, then
  // 128*31+98 = 4066. The post-increment below gives each component the next seed, so no two
  // components of a product carry the same sample bytes.
  for (char c : m.produto) semente = semente * 31 + static_cast<unsigned char>(c);
  for (const ComponenteDemo& cd : d.componentes) {
    const std::string pasta = std::string(d.radical) + cd.extensao;
    // bundle only supplies the folder name; id, display name, part file name and every file are
    // replaced below.
    apoio::ComponenteDeTeste c = apoio::bundle(cd.destino, pasta);
    c.id = cd.id;
    c.nome = cd.nome;
    c.arquivo_da_parte = std::string(cd.id) + ".zip";
    const bool app = std::string_view(cd.destino) == "programas";
    c.arquivos = {
        apoio::arquivo("Contents/Info.plist",
                       info_plist(d.radical, m.produto, m.nome, m.versao, app ? "APPL" : "BNDL")),
        apoio::executavel("Contents/MacOS/" + std::string(d.radical),
                          "#!/bin/sh\n# " + m.nome + " " + m.versao +
                              " (demonstração da loja local)\necho '" + m.nome + " " + m.versao +
                              "'\n"),
        apoio::arquivo("Contents/Resources/amostras.bin", dados_de_exemplo(cd.dados, semente++)),
    };
    // The application component's folder becomes the bundle that abrir names.
    if (app) m.abrir = pasta;
    m.componentes.push_back(std::move(c));
  }
  PacoteDemo p;
  p.versao = m.versao;
  // The manifest records each part's size and digest, so all parts are zipped and hashed before
  // the text is made, and the text must exist before it is signed; the parts are stored
  // uncompressed.
  for (apoio::ComponenteDeTeste& c : m.componentes) {
    std::string zip = apoio::bytes_do_zip(apoio::entradas_do_componente(c, false));
    c.tamanho_da_parte = zip.size();
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(zip.data()), zip.size(), digest);
    c.sha256_da_parte = apoio::hex(digest, sizeof digest);
    p.tamanho += zip.size();
    p.partes.emplace(c.arquivo_da_parte, std::move(zip));
  }
  p.manifesto = apoio::texto(m);
  // Signed with the default platform argument and the test key.
  p.assinatura = apoio::assinar(p.manifesto, m.produto, m.versao);
  return p;
}

// Covers are JPEG, the first screenshot of a product PNG, the others WebP, so
// the three types the application accepts all appear in the store.
ImagemDemo desenhar(const std::string& nome, std::uint32_t semente) {
  // A name starting with "capa-" gives JPEG, one ending in "-1" gives PNG, and any other gives
  // WebP: "tela-orgao-classico-2" is drawn as WebP.
  if (nome.rfind("capa-", 0) == 0) return {"image/jpeg", imagem_jpeg(960, 600, semente)};
  if (nome.size() > 2 && nome.compare(nome.size() - 2, 2, "-1") == 0)
    return {"image/png", imagem_png(960, 600, semente)};
  return {"image/webp", imagem_webp(960, 600, semente)};
}

std::uint32_t semente_do_nome(const std::string& nome) {
  std::uint32_t s = 2166136261u;
  // XORs each byte in, then multiplies, wrapping modulo 2^32, so the same name always draws the
  // same image.
  for (char c : nome) s = (s ^ static_cast<unsigned char>(c)) * 16777619u;
  return s;
}

void trocar_imagem(nlohmann::json& ref, Catalogo& c) {
  const std::string nome = ref["id"].get<std::string>();
  const std::string id = id_da_imagem(nome);
  ref["id"] = id;
  // A name already drawn is not drawn again, since count finds its id.
  if (!c.imagens.count(id)) c.imagens.emplace(id, desenhar(nome, semente_do_nome(nome)));
}

Catalogo construir() {
  Catalogo c;
  c.produtos = nlohmann::json::parse(kProdutos);
  for (nlohmann::json& p : c.produtos) {
    // A product with no "capa" member, such as the tuner, is left without a cover.
    if (p.contains("capa")) trocar_imagem(p["capa"], c);
    for (nlohmann::json& t : p["telas"]) trocar_imagem(t, c);
  }
  for (const PacoteDescrito& d : pacotes_descritos()) {
    for (nlohmann::json& p : c.produtos) {
      // Products whose ids match no description are skipped; a matching product gets "tamanho",
      // the sum of its part sizes, added to its "pacote" object.
      if (p["id"] != d.produto) continue;
      PacoteDemo pacote = construir_pacote(d, p);
      p["pacote"]["tamanho"] = pacote.tamanho;
      c.pacotes.emplace(d.produto, std::move(pacote));
    }
  }
  return c;
}

}  // namespace

std::string id_da_imagem(std::string_view nome) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(nome.data()), nome.size(), digest);
  // Only the first 16 of the 32 digest bytes are kept, giving a 32-digit lower-case id.
  return apoio::hex(digest, 16);
}

const Catalogo& catalogo() {
  // Built on the first call; any later call returns the same object.
  static const Catalogo c = construir();
  return c;
}

const nlohmann::json* achar_produto(const std::string& id) {
  // Linear search; the pointer stays valid because the catalogue is a static that lives until the
  // program ends, and nullptr means no product has that id.
  for (const nlohmann::json& p : catalogo().produtos) {
    if (p["id"] == id) return &p;
  }
  return nullptr;
}

}  // namespace loja_demo
