"use strict";

// The whole user interface of the Hub. One classic script, no framework: the
// page talks to the native side only through window.__HUB__ (commands, the
// "download" event, the window buttons and the image scheme), and every
// screen is redrawn whole from a template string.

// ---------------------------------------------------------------------------
// The shell's page-side interface

const HUB = window.__HUB__;

function invocar(comando, args) {
  return HUB.invocar(comando, args || {});
}

function imagem(id) {
  return HUB.enderecoDoEsquema("imagem", id);
}

// ---------------------------------------------------------------------------
// State and constants

const E = {
  usuario: null,
  tela: null,
  args: {},
  vez: 0,
  cache: {},
  usarCache: false,
  busca: "",
  filtro: "",
  offline: false,
  baixando: {},
  instalados: {},
  fotoEntrada: 0,
  fotoDesde: Date.now(),
  destaque: 0,
  destaqueDecorrido: 0,
};

const CONTATO = { whatsapp: "", termos: "", privacidade: "" };

const FOTO_MS = 7000;
const DESTAQUE_MS = 5000;
const PASSO_DESTAQUE_MS = 250;
const VIGIA_MS = 30000;
const CONFIRMAR_MS = 4000;
const AVISO_MS = 5000;
const AVISO_ERRO_MS = 8000;

const IMG = {
  icone: "img/icone-app.png",
  branco: "img/icone-branco.png",
  logo: "img/logo-tornavex.png",
  hero: "img/hero.jpg",
  teclado: "img/teclado.jpg",
  piano: "img/piano.jpg",
  organ: "img/organ.jpg",
  synth: "img/synth.jpg",
};

const FOTOS_ENTRADA = [
  "img/entrada/01-palco-cantora.jpg",
  "img/entrada/02-estudio-produtor.jpg",
  "img/entrada/03-palco-tecladista.jpg",
  "img/entrada/04-estudio-em-casa.jpg",
];

const CATEGORIAS = [
  ["", "Todos"],
  ["Instrumento", "Instrumentos"],
  ["Efeito", "Efeitos"],
  ["Utilitário", "Utilitários"],
];

// Display data the store does not send, for the one showcase product.
const EXTRAS = {
  "tornavex-vitrine": {
    destaque: "Novo instrumento · Tornavex",
    plataforma: "Instrumento · macOS",
    fichas: ["CLAP", "VST3", "Audio Unit", "App", "Mac · Apple Silicon"],
    formatos: "CLAP · VST3 · AU · App",
    formatosLongo: "CLAP, VST3, Audio Unit e App",
    hero: IMG.hero,
    capa: IMG.piano,
    faixa: IMG.teclado,
    fotos: [
      { src: IMG.piano, legenda: "Piano de cauda gravado nota a nota" },
      { src: IMG.organ, legenda: "Órgão de tubos com registros reais" },
      { src: IMG.synth, legenda: "Sintetizador analógico de palco" },
      { src: IMG.teclado, legenda: "Controle completo pelo teclado" },
    ],
    telas: [
      { src: IMG.piano, legenda: "Piano" },
      { src: IMG.organ, legenda: "Órgão" },
      { src: IMG.synth, legenda: "Synth" },
    ],
    recursos: [
      { cor: "vermelho", icone: "teclado", titulo: "Feito para tocar", texto: "Resposta rápida ao toque, pedal e aftertouch, do ensaio ao palco." },
      { cor: "azul", icone: "produtos", titulo: "Três instrumentos em um", texto: "Piano, órgão e sintetizador no mesmo app, com presets prontos." },
      { cor: "verde", icone: "monitor", titulo: "No seu DAW ou sozinho", texto: "Plugins CLAP, VST3 e Audio Unit, e um app para tocar sem DAW." },
    ],
    requisitos: "Mac com Apple Silicon (M1 ou mais novo), macOS 11 ou posterior, 8 GB de memória e 6 GB livres em disco.",
  },
};

// 24 x 24 stroke drawings, coloured by the text around them.
const I = {
  loja: '<path d="M4 10v10h16V10"/><path d="M3 10l2-6h14l2 6z"/><path d="M10 20v-5h4v5"/>',
  biblioteca: '<rect x="4" y="4" width="7" height="7" rx="1.5"/><rect x="13" y="4" width="7" height="7" rx="1.5"/><rect x="4" y="13" width="7" height="7" rx="1.5"/><rect x="13" y="13" width="7" height="7" rx="1.5"/>',
  downloads: '<path d="M12 4v11"/><path d="M7 10l5 5 5-5"/><path d="M5 20h14"/>',
  conta: '<circle cx="12" cy="8" r="4"/><path d="M4 21c1.5-4 4.5-6 8-6s6.5 2 8 6"/>',
  produtos: '<path d="M12 3l8 4.5v9L12 21l-8-4.5v-9z"/><path d="M4 7.5l8 4.5 8-4.5"/><path d="M12 12v9"/>',
  busca: '<circle cx="11" cy="11" r="6.5"/><path d="M16 16l4.5 4.5"/>',
  sino: '<path d="M6 16v-5a6 6 0 0 1 12 0v5l1.5 2h-15z"/><path d="M10 20.5a2 2 0 0 0 4 0"/>',
  voltar: '<path d="M15 5l-7 7 7 7"/>',
  atualizar: '<path d="M20 11a8 8 0 0 0-14.5-4.5L4 8"/><path d="M4 4v4h4"/><path d="M4 13a8 8 0 0 0 14.5 4.5L20 16"/><path d="M20 20v-4h-4"/>',
  ok: '<path d="M5 12.5l4.5 4.5L19 7.5"/>',
  teclado: '<rect x="2.5" y="6" width="19" height="12" rx="2"/><path d="M6.5 10h.01M10.5 10h.01M14.5 10h.01M18 10h.01M7 14h10"/>',
  monitor: '<rect x="3" y="4" width="18" height="12" rx="2"/><path d="M9 20h6M12 16v4"/>',
  externo: '<path d="M14 4h6v6"/><path d="M20 4l-9 9"/><path d="M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5"/>',
  sair: '<path d="M9 4H6a2 2 0 0 0-2 2v12a2 2 0 0 0 2 2h3"/><path d="M14 8l4 4-4 4"/><path d="M18 12H9"/>',
};

function svg(corpo, tam = 16, traco = 1.9) {
  return cru(
    `<svg width="${tam}" height="${tam}" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="${traco}" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${corpo}</svg>`
  );
}

// ---------------------------------------------------------------------------
// Local storage

function lerLocal(chave, padrao) {
  try {
    const t = window.localStorage.getItem(chave);
    return t === null ? padrao : JSON.parse(t);
  } catch (_) {
    return padrao;
  }
}

function gravarLocal(chave, valor) {
  try {
    window.localStorage.setItem(chave, JSON.stringify(valor));
  } catch (_) {
    // a full or refused storage only costs the "new in the store" notices
  }
}

// ---------------------------------------------------------------------------
// Templating: every value is escaped unless it is a Cru written by the page

class Cru {
  constructor(s) {
    this.s = String(s);
  }
  toString() {
    return this.s;
  }
}

function cru(s) {
  return new Cru(s);
}

function esc(v) {
  return String(v)
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

function parte(v) {
  if (v instanceof Cru) return v.s;
  if (Array.isArray(v)) return v.map(parte).join("");
  if (v === null || v === undefined || typeof v === "boolean") return "";
  return esc(String(v));
}

function h(literais, ...valores) {
  let s = literais[0];
  for (let i = 0; i < valores.length; i++) s += parte(valores[i]) + literais[i + 1];
  return cru(s);
}

function $(sel) {
  return document.querySelector(sel);
}

function elemento(html) {
  const t = document.createElement("template");
  t.innerHTML = String(html).trim();
  return t.content.firstElementChild;
}

// The policy forbids style attributes, so measured widths travel as
// data-largura and are applied through the style object after painting.
function aplicarLarguras(raiz) {
  raiz.querySelectorAll("[data-largura]").forEach((el) => {
    el.style.width = el.dataset.largura + "%";
  });
}

function pintar(html) {
  const app = $("#app");
  if (!app) return;
  app.innerHTML = String(html);
  aplicarLarguras(app);
}

function carregando() {
  return h`<div class="carregando"><span class="girando"></span><span>Carregando…</span></div>`;
}

function vazio(texto) {
  return h`<div class="vazio">${texto}</div>`;
}

function fotoVazia() {
  return h`<div class="foto-vazia" aria-hidden="true"><img src="${IMG.branco}" alt=""></div>`;
}

function contato(texto) {
  if (CONTATO.whatsapp) return h`<a href="#" data-acao="whatsapp">${texto}</a>`;
  return h`${texto}`;
}

function selo(cor, texto) {
  return h`<span class="selo ${cor}">${texto}</span>`;
}

function fichas(lista) {
  if (!lista || !lista.length) return "";
  return h`<div class="fichas">${lista.map((t) => h`<span class="ficha">${t}</span>`)}</div>`;
}

// ---------------------------------------------------------------------------
// Data

async function dados(chave, buscar) {
  if (E.usarCache && E.cache[chave] !== undefined) return E.cache[chave];
  // The cache may be replaced (sign-out) while the command runs; the answer
  // belongs to the cache that asked for it.
  const cache = E.cache;
  const valor = await buscar();
  cache[chave] = valor;
  return valor;
}

function carregarBiblioteca() {
  return dados("biblioteca", () => invocar("biblioteca"));
}

async function carregarContato() {
  try {
    const c = await invocar("configuracoes");
    if (c && typeof c === "object") {
      for (const k of Object.keys(c)) CONTATO[k] = c[k] == null ? "" : String(c[k]);
    }
  } catch (_) {
    // the contact links keep what they had
  }
}

function licencas(bib) {
  return (bib && Array.isArray(bib.licencas) && bib.licencas) || [];
}

function pedidos(bib) {
  return (bib && Array.isArray(bib.pedidos) && bib.pedidos) || [];
}

// ---------------------------------------------------------------------------
// Formatting

const fmtDinheiro = new Intl.NumberFormat("pt-BR", { style: "currency", currency: "BRL" });

function dinheiro(centavos) {
  return fmtDinheiro.format(centavos / 100);
}

function data(iso) {
  if (iso === null || iso === undefined || iso === "") return "";
  // A bare calendar date is that day wherever the user is; parsed as UTC
  // midnight it would show the day before west of Greenwich.
  const soData = typeof iso === "string" && /^([0-9]{4})-([0-9]{2})-([0-9]{2})$/.exec(iso);
  const d = soData ? new Date(Number(soData[1]), Number(soData[2]) - 1, Number(soData[3])) : new Date(iso);
  if (isNaN(d.getTime())) return "";
  return d.toLocaleDateString("pt-BR", { day: "2-digit", month: "2-digit", year: "numeric" });
}

function dataPrevista(p) {
  const t = p && p.lancamento && p.lancamento.data_prevista;
  if (typeof t !== "string" || !/^[0-9]{4}-[0-9]{2}-[0-9]{2}$/.test(t)) return "";
  return t.slice(8, 10) + "/" + t.slice(5, 7) + "/" + t.slice(0, 4);
}

function previsaoLancamento(p) {
  const d = dataPrevista(p);
  return d ? `Previsão de lançamento: ${d}.` : "Data de lançamento a confirmar.";
}

function notaPreVenda(p) {
  return previsaoLancamento(p) + " A data é uma previsão. O download fica disponível assim que a Tornavex lançar o produto.";
}

function tamanho(bytes) {
  if (!bytes) return "";
  if (bytes < 1048576) return Math.max(1, Math.round(bytes / 1024)) + " KB";
  const m = bytes / 1048576;
  if (m >= 1024) return (m / 1024).toLocaleString("pt-BR", { maximumFractionDigits: 1 }) + " GB";
  return m.toLocaleString("pt-BR", { maximumFractionDigits: m < 10 ? 1 : 0 }) + " MB";
}

function iniciais(nome) {
  const p = String(nome == null ? "" : nome).trim().split(/\s+/).filter(Boolean);
  if (!p.length) return "?";
  let s = Array.from(p[0])[0];
  if (p.length > 1) s += Array.from(p[p.length - 1])[0];
  return s.toUpperCase();
}

// ---------------------------------------------------------------------------
// Shared product rules

function aguardandoLancamento(p) {
  const l = p && p.lancamento;
  if (!l) return false;
  return l.conteudo_disponivel === false || (l.pre_venda === true && l.conteudo_disponivel !== true);
}

function ehExtensao(p) {
  return !!(p && p.relacao && p.relacao.tipo === "extensao");
}

function nomeBase(p) {
  return (p && p.relacao && p.relacao.base_nome) || "o produto base";
}

function possuiBase(p, biblioteca) {
  if (!ehExtensao(p)) return true;
  const base = p.relacao.produto_base;
  return licencas(biblioteca).some((l) => l.produto === base && podeUsarProduto(l));
}

function baseIndisponivel(l) {
  return ehExtensao(l) && l.base_disponivel !== true;
}

function podeUsarProduto(l) {
  return !!l && !aguardandoLancamento(l) && !baseIndisponivel(l);
}

// ---------------------------------------------------------------------------
// Error sentences and session loss

function textoDoErro(e) {
  const v = e !== null && e !== undefined && typeof e === "object" && e.message !== undefined ? e.message : e;
  return v === null || v === undefined ? "" : String(v);
}

function frase(e) {
  let t = textoDoErro(e).trim();
  if (!t) t = "algo deu errado";
  t = t.charAt(0).toUpperCase() + t.slice(1);
  if (!/[.!?]$/.test(t)) t += ".";
  return t;
}

function sessaoCaiu(e) {
  if (!/entre na sua conta|sess[aã]o expirou|entre de novo/i.test(textoDoErro(e))) return false;
  E.usuario = null;
  E.cache = {};
  ir("entrar");
  avisar("Entre de novo na sua conta.");
  return true;
}

// ---------------------------------------------------------------------------
// Toasts, confirmation and busy buttons

function avisar(texto, tipo) {
  const pilha = $("#avisos");
  if (!pilha) return;
  const d = document.createElement("div");
  d.className = "aviso" + (tipo ? " " + tipo : "");
  d.textContent = typeof texto === "string" && tipo !== "erro" ? texto : frase(texto);
  pilha.appendChild(d);
  setTimeout(() => d.remove(), tipo === "erro" ? AVISO_ERRO_MS : AVISO_MS);
}

function desarmar(el) {
  clearTimeout(el._armado);
  delete el.dataset.armado;
  el.classList.remove("armado");
  if (el._htmlAntes !== undefined) el.innerHTML = el._htmlAntes;
}

function armar(el) {
  if (el.dataset.armado === "1") {
    desarmar(el);
    return true;
  }
  el._htmlAntes = el.innerHTML;
  el.dataset.armado = "1";
  el.classList.add("armado");
  el.textContent = el.dataset.confirmar;
  el._armado = setTimeout(() => {
    if (document.contains(el)) desarmar(el);
  }, CONFIRMAR_MS);
  return false;
}

async function ocupado(botao, fn) {
  if (!botao) return fn();
  const antes = botao.innerHTML;
  botao.disabled = true;
  botao.classList.add("ocupado");
  botao.innerHTML = '<span class="girando"></span>';
  try {
    return await fn();
  } finally {
    if (document.contains(botao)) {
      botao.disabled = false;
      botao.classList.remove("ocupado");
      botao.innerHTML = antes;
    }
  }
}

// ---------------------------------------------------------------------------
// Frame

function lateral(menu) {
  const u = E.usuario || {};
  const item = (chave, rotulo) => h`<button type="button" class="item${chave === menu ? " ativo" : ""}" data-ir="${chave}"><span class="ico">${svg(I[chave])}</span><span class="rot">${rotulo}</span>${chave === menu ? h`<span class="ponto"></span>` : ""}</button>`;
  return h`<aside class="lateral">
  <div class="marca"><img src="${IMG.logo}" alt="Tornavex"><span>HUB</span></div>
  <nav>
    <p class="rotulo">DESCOBRIR</p>${item("loja", "Loja")}
    <p class="rotulo">MEUS PRODUTOS</p>${item("biblioteca", "Minha biblioteca")}${item("downloads", "Downloads")}
    <p class="rotulo">CONTA</p>${item("conta", "Minha conta")}
  </nav>
  <div class="pe">${status()}
    <div class="pessoa"><span class="avatar">${iniciais(u.nome)}</span><div class="quem"><strong>${u.nome}</strong><small>${u.email}</small></div><button type="button" class="sair" data-acao="sair" aria-label="Sair da conta" title="Sair da conta">${svg(I.sair)}</button></div>
  </div>
</aside>`;
}

function status() {
  const bib = E.cache.biblioteca;
  const ops = Object.values(E.baixando);
  let ambar = false;
  let texto = "Tudo em dia";
  if (E.offline) {
    ambar = true;
    texto = "Sem conexão com a loja";
  } else if (ops.length) {
    texto = ops.some((o) => o.fase === "baixando") ? "Baixando…" : "Instalando…";
  } else if (pedidos(bib).length) {
    ambar = true;
    const n = pedidos(bib).length;
    texto = n === 1 ? "1 pedido em andamento" : `${n} pedidos em andamento`;
  } else if (licencas(bib).some(aguardandoLancamento)) {
    ambar = true;
    texto = "Aguardando lançamento";
  }
  return h`<div class="status"><span class="luz${ambar ? " ambar" : ""}"></span><span>${texto}</span></div>`;
}

function temAviso() {
  const bib = E.cache.biblioteca;
  if (!bib) return false;
  return pedidos(bib).some((o) => o.situacao === "aguardando") || licencas(bib).some(aguardandoLancamento);
}

function sino() {
  return h`<button type="button" class="redondo sino" data-acao="avisos" aria-label="Avisos">${svg(I.sino, 17, 1.8)}${temAviso() ? h`<span class="ponto"></span>` : ""}</button>`;
}

function topoBusca(dica) {
  return h`<label class="busca">${svg(I.busca, 15, 2)}<input id="busca" type="search" placeholder="${dica}" aria-label="${dica}" value="${E.busca}" autocomplete="off" spellcheck="false"></label><div class="espaco"></div>${sino()}`;
}

function topoVoltar(rotulo, tela, id = "") {
  return h`<button type="button" class="pilula" data-ir="${tela}" data-id="${id}">${svg(I.voltar, 15, 2.2)}<span>${rotulo}</span></button><div class="espaco"></div>${sino()}`;
}

function topoSimples() {
  return h`<div class="espaco"></div>${sino()}`;
}

function quadro(tela, args, corpo) {
  const topo = tela.topo ? tela.topo(args) : "";
  return h`${lateral(tela.menu)}<div class="principal">${topo ? h`<div class="topo">${topo}</div>` : ""}<div class="conteudo">${corpo}</div></div>`;
}

function atualizarLateral() {
  const tela = TELAS[E.tela];
  if (!E.usuario || !tela || tela.inteira) return;
  const velha = $("#app .lateral");
  if (velha) velha.replaceWith(elemento(lateral(tela.menu)));
  const bell = $("#app .sino");
  if (bell) bell.replaceWith(elemento(sino()));
}

// ---------------------------------------------------------------------------
// Screens and navigation

const TELAS = {
  entrar: { inteira: true, corpo: telaEntrar, depois: retomarSlide },
  loja: { menu: "loja", topo: () => topoBusca("Buscar instrumentos e efeitos"), corpo: telaLoja },
  produto: { menu: "loja", topo: () => topoVoltar("Loja", "loja"), corpo: telaProduto },
  pedido: {
    menu: "loja",
    topo: (a) => (a.produto ? topoVoltar(a.nome || "Produto", "produto", a.produto) : topoVoltar("Minha biblioteca", "biblioteca")),
    corpo: telaPedido,
  },
  biblioteca: { menu: "biblioteca", topo: () => topoBusca("Buscar na biblioteca"), corpo: telaBiblioteca },
  computadores: { menu: "biblioteca", topo: () => topoVoltar("Minha biblioteca", "biblioteca"), corpo: telaComputadores },
  downloads: { menu: "downloads", topo: topoSimples, corpo: telaDownloads },
  conta: { menu: "conta", topo: topoSimples, corpo: telaConta },
};

const TELAS_DE_DADOS = ["biblioteca", "pedido", "computadores", "produto", "conta"];

async function ir(nome, args = {}, { quieto = false, cache = false } = {}) {
  const tela = TELAS[nome];
  if (!tela) return;
  if (!tela.inteira && !E.usuario) return ir("entrar");
  if (nome !== E.tela) {
    E.busca = "";
    E.filtro = "";
  }
  E.tela = nome;
  E.args = args;
  const vez = ++E.vez;
  if (tela.inteira) {
    pintar(tela.corpo(args));
    if (tela.depois) tela.depois();
    return;
  }
  const antes = $("#app .conteudo");
  const rolagem = quieto && antes ? antes.scrollTop : 0;
  if (!quieto) pintar(quadro(tela, args, carregando()));
  E.usarCache = cache;
  try {
    const corpo = await tela.corpo(args);
    if (vez !== E.vez) return;
    pintar(quadro(tela, args, corpo));
    filtrar();
    if (rolagem) {
      const c = $("#app .conteudo");
      if (c) c.scrollTop = rolagem;
    }
  } catch (e) {
    if (vez !== E.vez || sessaoCaiu(e)) return;
    pintar(quadro(tela, args, h`<div class="vazio">Não deu para carregar: ${frase(e)}<br><br><button type="button" class="botao vidro pequeno" data-acao="recarregar">Tentar de novo</button></div>`));
  } finally {
    E.usarCache = false;
  }
}

function repintar(cache = true) {
  return ir(E.tela, E.args, { quieto: true, cache });
}

function normalizar(s) {
  return String(s == null ? "" : s)
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "")
    .toLowerCase();
}

function filtrar() {
  const termo = normalizar(E.busca);
  const grupo = E.filtro;
  const todos = document.querySelectorAll("#app [data-busca]");
  let visiveis = 0;
  todos.forEach((el) => {
    const grupos = (el.dataset.grupo || "").split("|");
    const ok = (!termo || normalizar(el.dataset.busca).includes(termo)) && (!grupo || grupos.includes(grupo));
    el.classList.toggle("oculto", !ok);
    if (ok) visiveis++;
  });
  const sem = $("#sem-resultado");
  if (sem) sem.classList.toggle("oculto", !(todos.length > 0 && visiveis === 0));
}

function editando() {
  const f = document.activeElement;
  const app = $("#app");
  if (f && app && app.contains(f) && /^(INPUT|TEXTAREA|SELECT)$/.test(f.tagName)) return true;
  return !!document.querySelector(".armado, .ocupado");
}

// ---------------------------------------------------------------------------
// Actions

const ACOES = {
  modo(el) {
    const email = $("#app input[name=email]");
    E.emailDigitado = email ? email.value : E.emailDigitado;
    ir("entrar", { modo: el.dataset.modo });
  },
  async sair() {
    try {
      await invocar("sair");
    } catch (_) {
      // signing out locally does not depend on the store
    }
    E.usuario = null;
    E.cache = {};
    ir("entrar");
  },
  recarregar() {
    E.cache = {};
    ir(E.tela, E.args);
  },
  reiniciar() {
    entrarNoHub();
  },
  link(el) {
    invocar("abrir_link", { url: el.dataset.url }).catch((e) => avisar(e, "erro"));
  },
  whatsapp() {
    if (!CONTATO.whatsapp) return;
    invocar("abrir_link", { url: "https://wa.me/" + CONTATO.whatsapp }).catch((e) => avisar(e, "erro"));
  },
  avisos() {
    const bib = E.cache.biblioteca;
    const ps = pedidos(bib);
    const o = ps.find((x) => x.situacao === "aguardando") || ps[0];
    if (o) ir("pedido", { id: o.id, produto: o.produto, nome: o.nome });
    else if (licencas(bib).some(aguardandoLancamento)) ir("biblioteca");
    else avisar("Nenhum aviso novo.");
  },
  filtro(el) {
    E.filtro = el.dataset.valor || "";
    if (el.parentElement) {
      for (const irmao of el.parentElement.children) irmao.classList.remove("ativa");
    }
    el.classList.add("ativa");
    filtrar();
  },
  foto(el) {
    mostrarFoto(Number(el.dataset.i));
  },
  "foto-passo"(el) {
    mostrarFoto((E.foto || 0) + Number(el.dataset.passo));
  },
  destaque(el) {
    mostrarDestaque(Number(el.dataset.i));
  },
  comprar: acaoComprar,
  checkout: acaoCheckout,
  "cancelar-assinatura": acaoCancelarAssinatura,
  instalar: acaoInstalar,
  desinstalar_produto: acaoDesinstalar,
  abrir_app(el) {
    if (!podeUsarProduto(entradaEmCache(el.dataset.produto))) return;
    invocar("abrir_app", { produto: el.dataset.produto }).catch((e) => avisar(e, "erro"));
  },
  mostrar_arquivos(el) {
    if (!podeUsarProduto(entradaEmCache(el.dataset.produto))) return;
    invocar("mostrar_arquivos", { produto: el.dataset.produto }).catch((e) => avisar(e, "erro"));
  },
};

function entradaEmCache(id) {
  return licencas(E.cache.biblioteca).find((l) => l.produto === id);
}

// ---------------------------------------------------------------------------
// Document events

function argumentosDe(el) {
  const args = {};
  for (const [k, v] of Object.entries(el.dataset)) {
    if (k !== "ir" && v !== "") args[k] = v;
  }
  return args;
}

function aoClicar(ev) {
  const el = ev.target.closest && ev.target.closest("[data-ir],[data-acao]");
  const app = $("#app");
  if (!el || el.disabled || !app || !app.contains(el)) return;
  ev.preventDefault();
  if (el.dataset.confirmar !== undefined && !armar(el)) return;
  if (el.dataset.ir !== undefined) {
    const destino = el.dataset.ir;
    if (destino === E.tela) ir(destino, argumentosDe(el), { quieto: true, cache: true });
    else ir(destino, argumentosDe(el));
    return;
  }
  const acao = ACOES[el.dataset.acao];
  if (acao) acao(el, ev);
}

function emCampo(el) {
  return !!(el && el.closest && el.closest("input, textarea, select"));
}

function aoTeclar(ev) {
  const el = ev.target;
  if ((ev.key === "Enter" || ev.key === " ") && el && el.hasAttribute && el.hasAttribute("tabindex") && (el.hasAttribute("data-ir") || el.hasAttribute("data-acao"))) {
    ev.preventDefault();
    el.click();
    return;
  }
  if (E.tela === "produto" && $("#galeria-foto") && !emCampo(document.activeElement)) {
    if (ev.key === "ArrowLeft" || ev.key === "ArrowRight") {
      ev.preventDefault();
      mostrarFoto((E.foto || 0) + (ev.key === "ArrowLeft" ? -1 : 1));
    }
  }
}

function aoDigitar(ev) {
  if (ev.target && ev.target.id === "busca") {
    E.busca = ev.target.value;
    filtrar();
  }
}

function aoEnviar(ev) {
  const form = ev.target;
  if (!form || !form.hasAttribute || !form.hasAttribute("data-form")) return;
  ev.preventDefault();
  enviarFormulario(form);
}

function aoMenu(ev) {
  if (ev.target && ev.target.closest && ev.target.closest("input, textarea")) return;
  const sel = window.getSelection && window.getSelection();
  if (sel && String(sel).length) return;
  ev.preventDefault();
}

document.addEventListener("click", aoClicar);
document.addEventListener("keydown", aoTeclar);
document.addEventListener("input", aoDigitar);
document.addEventListener("submit", aoEnviar);
document.addEventListener("contextmenu", aoMenu);

// ---------------------------------------------------------------------------
// Pictures, prices and relation notes

function extra(id) {
  return (id && Object.prototype.hasOwnProperty.call(EXTRAS, id) && EXTRAS[id]) || {};
}

function vitrine(p, id) {
  p = p || {};
  if (id === undefined) id = p.id;
  const x = extra(id);
  const v = Object.assign({}, x);
  const tags = Array.isArray(p.tags) && p.tags.length ? p.tags : null;
  v.tags = tags || x.fichas || [];
  if (tags) {
    v.formatos = tags.slice(0, 3).join(" · ");
    v.formatosLongo = tags.slice(0, 3).join(", ");
  }
  const telas = Array.isArray(p.telas) ? p.telas.filter((t) => t && t.id) : [];
  const capa = p.capa && p.capa.id ? p.capa : null;
  if (!capa && !telas.length) {
    v.telas = x.telas || [];
    v.fotos = x.fotos || [];
    v.capa = x.capa;
    v.hero = x.hero;
    v.faixa = x.faixa;
    return v;
  }
  v.telas = telas.map((t) => ({ src: imagem(t.id), legenda: t.legenda }));
  const urlCapa = capa ? imagem(capa.id) : v.telas[0].src;
  v.capa = urlCapa;
  v.hero = urlCapa;
  v.faixa = urlCapa;
  v.fotos = (capa ? [{ src: urlCapa, legenda: p.nome }] : []).concat(
    telas.map((t) => ({ src: imagem(t.id), legenda: t.legenda || p.nome }))
  );
  return v;
}

function venda(p) {
  return (p && p.venda) || {};
}

function assinaturaDisponivel(p) {
  const v = venda(p);
  return v.habilitada === true && v.assinatura_disponivel === true && !aguardandoLancamento(p);
}

function assinaturaEmPreparacao(p) {
  return venda(p).modalidade === "recorrente" && !assinaturaDisponivel(p);
}

function preco(p) {
  const v = venda(p);
  if (assinaturaEmPreparacao(p)) return "Em preparação";
  if (v.modalidade === "recorrente" && assinaturaDisponivel(p)) {
    if (Number.isSafeInteger(v.mensal_centavos)) return dinheiro(v.mensal_centavos) + "/mês";
    if (Number.isSafeInteger(v.anual_centavos)) return dinheiro(v.anual_centavos) + "/ano";
  }
  if (v.habilitada && Number.isSafeInteger(v.avulso_centavos)) return dinheiro(v.avulso_centavos);
  if (p && typeof p.preco === "string" && p.preco !== "") return p.preco;
  return "Preço a definir";
}

function opcoesDeCompra(p) {
  const v = venda(p);
  const ops = [];
  if (v.modalidade !== "recorrente") ops.push(["avulso", "Compra avulsa · " + preco(p)]);
  if (assinaturaDisponivel(p)) {
    const ok = (n) => Number.isSafeInteger(n) && n > 0;
    if (ok(v.mensal_centavos)) ops.push(["assinatura:mensal", `Assinatura mensal · ${dinheiro(v.mensal_centavos)}/mês`]);
    if (ok(v.anual_centavos)) ops.push(["assinatura:anual", `Assinatura anual · ${dinheiro(v.anual_centavos)}/ano`]);
  }
  return ops;
}

function vinculoProduto(p) {
  const r = p && p.relacao;
  if (!r || (r.tipo !== "edicao" && r.tipo !== "extensao")) return "";
  const ext = r.tipo === "extensao";
  const link = h`<a href="#" data-ir="produto" data-id="${r.produto_base}">${nomeBase(p)}</a>`;
  return h`<p class="nota vinculo">${ext ? "Extensão de" : "Edição de"} ${link}. ${ext ? "Para usar, você precisa ter este produto base já lançado na sua biblioteca." : "Esta edição tem sua própria compra e licença."}</p>`;
}

function avisoBase(p) {
  const r = (p && p.relacao) || {};
  return h`<div class="aviso-base"><p class="nota">Este produto precisa de ${nomeBase(p)}, já lançado, na sua biblioteca.</p><button type="button" class="botao vidro pequeno" data-ir="produto" data-id="${r.produto_base}">Ver ${nomeBase(p)}</button></div>`;
}

function produtosRelacionados(p) {
  const base = (p.relacao && p.relacao.produto_base) || p.id;
  const cat = E.cache.produtos;
  const lista = (cat && Array.isArray(cat.produtos) && cat.produtos) || [];
  const rel = lista.filter((q) => q.id !== p.id && (q.id === base || (q.relacao && q.relacao.produto_base === base)));
  if (!rel.length) return "";
  const tipo = (q) => {
    const t = q.relacao && q.relacao.tipo;
    return t === "extensao" ? "Extensão" : t === "edicao" ? "Edição" : "Produto base";
  };
  return h`<section class="bloco"><p class="rotulo">Edições e extensões</p><div class="relacionados">${rel.map((q) => h`<a href="#" class="relacionado" data-ir="produto" data-id="${q.id}">${q.nome} · ${tipo(q)}</a>`)}</div></section>`;
}

function preVenda(p) {
  return h`<p class="prevenda">${selo("ambar", "Pré-venda")}<span>${previsaoLancamento(p)}</span></p>`;
}

// ---------------------------------------------------------------------------
// Sign-in

function telaEntrar({ modo } = {}) {
  const criar = modo === "criar";
  const atual = E.fotoEntrada % FOTOS_ENTRADA.length;
  const aba = (m, rotulo) => h`<button type="button" role="tab" aria-selected="${m === (criar ? "criar" : "entrar") ? "true" : "false"}" class="${m === (criar ? "criar" : "entrar") ? "ativa" : ""}" data-acao="modo" data-modo="${m}">${rotulo}</button>`;
  const linkOu = (url, texto) => (url ? h`<a href="#" data-acao="link" data-url="${url}">${texto}</a>` : h`${texto}`);
  const senha = h`<label class="campo"><span>Senha</span><input name="senha" type="password" autocomplete="${criar ? "new-password" : "current-password"}" placeholder="${criar ? "Pelo menos 8 caracteres" : "Sua senha"}" maxlength="200"></label>`;
  const email = h`<label class="campo"><span>E-mail</span><input name="email" type="email" autocomplete="email" maxlength="254" value="${E.emailDigitado || ""}"></label>`;
  return h`<div class="entrada">
  <section class="palco com-fotos">
    ${FOTOS_ENTRADA.map((src, i) => h`<img class="slide${i === atual ? " ativa" : ""}" src="${src}" alt="">`)}
    <div class="pontos" aria-hidden="true">${FOTOS_ENTRADA.map((_, i) => h`<span class="${i === atual ? "ativo" : ""}"></span>`)}</div>
    <div class="veu"></div>
    <div class="marca-palco"><img src="${IMG.logo}" alt="Tornavex"><span>HUB</span></div>
    <div class="frase">
      <p class="rotulo vermelho">Instrumentos virtuais</p>
      <h1 class="display">Do palco ao estúdio.</h1>
      <p class="sub maior">Instrumentos virtuais e apps para quem toca, grava e produz. No Hub você compra, instala e atualiza todos eles com uma única conta.</p>
      <span class="selo-palco">${svg(I.atualizar, 15, 2)}Atualizações pelo Hub</span>
    </div>
  </section>
  <section class="lado">
    <form data-form="${criar ? "criar" : "entrar"}" novalidate>
      <img class="logo" src="${IMG.logo}" alt="Tornavex">
      <h2 class="display d38">${criar ? "Criar sua conta" : "Entrar na sua conta"}</h2>
      <p class="cinza">${criar ? "Uma conta para todos os apps da Tornavex." : "Use o e-mail e a senha da sua conta Tornavex."}</p>
      <div class="abas cheia" role="tablist">${aba("entrar", "Entrar")}${aba("criar", "Criar conta")}</div>
      ${criar ? h`<label class="campo"><span>Nome completo</span><input name="nome" type="text" autocomplete="name" placeholder="Como no documento" maxlength="120"></label>` : ""}
      ${email}
      ${criar ? h`<div class="dupla"><label class="campo"><span>WhatsApp</span><input name="whatsapp" type="tel" autocomplete="tel" placeholder="(11) 90000-0000" maxlength="30"></label><label class="campo"><span>CPF (nota fiscal)</span><input name="cpf" type="text" inputmode="numeric" placeholder="000.000.000-00" maxlength="14"></label></div>` : ""}
      ${senha}
      ${criar ? h`<label class="caixa"><input name="termos" type="checkbox"><span>Li e aceito os ${linkOu(CONTATO.termos, "termos de uso")} e a ${linkOu(CONTATO.privacidade, "política de privacidade")}</span></label>` : ""}
      <p id="erro-form" class="erro-form" role="alert"></p>
      <button type="submit" class="botao grande cheio">${criar ? "Criar conta" : "Entrar"}</button>
    </form>
  </section>
</div>`;
}

function retomarSlide() {
  const ponto = $("#app .palco .pontos .ativo");
  if (!ponto) return;
  const passou = Math.min(FOTO_MS, Math.max(0, Date.now() - E.fotoDesde));
  ponto.style.animationDelay = `-${passou}ms`;
}

function passarFoto() {
  const slides = document.querySelectorAll("#app .palco .slide");
  if (slides.length < 2) return;
  E.fotoEntrada = (E.fotoEntrada + 1) % slides.length;
  E.fotoDesde = Date.now();
  slides.forEach((s, i) => s.classList.toggle("ativa", i === E.fotoEntrada));
  document.querySelectorAll("#app .palco .pontos span").forEach((p, i) => {
    p.style.animationDelay = "";
    p.classList.toggle("ativo", i === E.fotoEntrada);
  });
}

async function enviarFormulario(form) {
  const criar = form.dataset.form === "criar";
  const campo = (n) => (form.elements[n] ? form.elements[n].value : "");
  const erro = form.querySelector("#erro-form");
  const botao = form.querySelector("button[type=submit]");
  // The error line stands just above the button and pushes it down: in a form
  // side scrolled to its end, the button would leave the view.
  const mostrar = (t) => {
    if (erro) erro.textContent = t;
    if (t && botao) botao.scrollIntoView({ block: "nearest" });
  };
  mostrar("");
  if (criar) {
    if (["nome", "email", "whatsapp", "cpf"].some((n) => !campo(n).trim())) return mostrar("Preencha todos os campos.");
    if (Array.from(campo("senha")).length < 8) return mostrar("A senha precisa de pelo menos 8 caracteres.");
    if (!(form.elements.termos && form.elements.termos.checked)) return mostrar("Para criar a conta, aceite os termos de uso e a política de privacidade.");
  } else if (!campo("email").trim() || !campo("senha")) {
    return mostrar("Digite o e-mail e a senha.");
  }
  try {
    await ocupado(botao, async () => {
      const usuario = criar
        ? await invocar("criar_conta", { nome: campo("nome"), email: campo("email"), whatsapp: campo("whatsapp"), cpf: campo("cpf"), senha: campo("senha") })
        : await invocar("entrar", { email: campo("email"), senha: campo("senha") });
      E.usuario = usuario;
      E.cache = {};
      delete E.emailDigitado;
      await carregarContato();
      await ir("loja");
      vigiar();
      novidades();
    });
  } catch (e) {
    mostrar(frase(e));
  }
}

// ---------------------------------------------------------------------------
// Store

function cartaoEmBreve() {
  return h`<article class="embreve"><img src="${IMG.branco}" alt=""><p class="rotulo vermelho">Em breve</p><h3 class="display d28">Novos instrumentos a caminho</h3><p class="cinza">Os próximos apps da Tornavex aparecem aqui. Você recebe um aviso no Hub quando chegarem.</p></article>`;
}

async function telaLoja() {
  const r = await dados("produtos", () => invocar("produtos"));
  const produtos = (r && Array.isArray(r.produtos) && r.produtos) || [];
  if (!produtos.length) return h`<div class="vitrine">${cartaoEmBreve()}</div>`;
  let dest = produtos.filter((p) => p.destaque);
  if (!dest.length) dest = [produtos.find((p) => p.capa) || produtos.find((p) => Object.keys(extra(p.id)).length) || produtos[0]];
  E.destaque = ((E.destaque % dest.length) + dest.length) % dest.length;
  E.destaqueDecorrido = 0;
  const pontos = dest.length > 1
    ? h`<div class="hero-pontos">${dest.map((p, i) => h`<button type="button" class="${i === E.destaque ? "ativo" : ""}" ${i === E.destaque ? cru('aria-current="true"') : ""} data-acao="destaque" data-i="${i}" aria-label="${p.nome}"></button>`)}</div>`
    : "";
  return h`<section class="hero" aria-label="Destaques">${dest.map((p, i) => slideDestaque(p, i))}${pontos}</section>
<section class="catalogo">
  <header class="cabeca"><div><p class="rotulo">Catálogo</p><h2 class="display d40">Coleção Tornavex</h2></div>
    <div class="abas" role="tablist">${CATEGORIAS.map(([valor, rotulo]) => h`<button type="button" role="tab" class="${valor === E.filtro ? "ativa" : ""}" data-acao="filtro" data-valor="${valor}">${rotulo}</button>`)}</div>
  </header>
  <div class="vitrine">${produtos.map(cartaoProduto)}${cartaoEmBreve()}</div>
  <p id="sem-resultado" class="vazio oculto">Nada encontrado.</p>
</section>`;
}

function slideDestaque(p, i) {
  const v = vitrine(p);
  const ativa = i === E.destaque;
  return h`<div class="hero-slide${ativa ? " ativa" : ""}"${ativa ? "" : cru(" inert")}>
  ${v.hero ? h`<img class="hero-foto" src="${v.hero}" alt="${p.nome}">` : fotoVazia()}
  <div class="hero-veu"></div>
  <div class="hero-texto">
    <p class="rotulo vermelho">${v.destaque || `Destaque · ${p.categoria || ""}`}</p>
    <h1 class="display d68">${p.nome}</h1>
    ${p.subtitulo ? h`<p class="sub maior">${p.subtitulo}</p>` : ""}
    ${p.descricao ? h`<p class="texto-14 descricao">${p.descricao}</p>` : ""}
    ${aguardandoLancamento(p) ? preVenda(p) : ""}
    ${fichas(v.tags)}
    <div class="hero-acoes"><button type="button" class="botao grande" data-ir="produto" data-id="${p.id}">Conhecer</button><strong class="preco">${preco(p)}</strong></div>
  </div>
  ${v.telas && v.telas.length ? h`<div class="hero-telas">${v.telas.slice(0, 3).map((t) => h`<figure><img src="${t.src}" alt="${t.legenda || p.nome}">${t.legenda ? h`<figcaption>${t.legenda}</figcaption>` : ""}</figure>`)}</div>` : ""}
</div>`;
}

function cartaoProduto(p) {
  const v = vitrine(p);
  const busca = [p.nome, p.subtitulo, p.categoria, p.descricao].concat(Array.isArray(p.tags) ? p.tags : []).filter((x) => x).join(" ");
  return h`<article class="produto" tabindex="0" data-ir="produto" data-id="${p.id}" data-grupo="${p.categoria || ""}" data-busca="${busca}">
  <div class="capa">${v.capa ? h`<img src="${v.capa}" alt="${p.nome}">` : fotoVazia()}<div class="capa-veu"></div>
    <div class="capa-nome"><img class="icone" src="${IMG.icone}" alt=""><div><strong>${p.nome}</strong><span>${p.subtitulo || p.categoria}</span></div></div>
  </div>
  ${aguardandoLancamento(p) ? h`<div class="produto-pe prevenda">${selo("ambar", "Pré-venda")}<span>${dataPrevista(p) || "Data a confirmar"}</span></div>` : ""}
  <div class="produto-pe"><span class="formatos">${v.formatos || p.categoria}</span><strong>${preco(p)}</strong></div>
</article>`;
}

function slidesDestaque() {
  return document.querySelectorAll("#app .hero .hero-slide");
}

function contarDestaque() {
  if (E.tela !== "loja" || document.hidden) return;
  const hero = $("#app .hero");
  if (!hero || hero.matches(":hover") || slidesDestaque().length < 2) return;
  E.destaqueDecorrido += PASSO_DESTAQUE_MS;
  if (E.destaqueDecorrido >= DESTAQUE_MS) mostrarDestaque(E.destaque + 1);
}

function mostrarDestaque(i) {
  const slides = slidesDestaque();
  const n = slides.length;
  if (n < 2) return;
  E.destaque = (((i % n) + n) % n);
  E.destaqueDecorrido = 0;
  slides.forEach((s, k) => {
    s.classList.toggle("ativa", k === E.destaque);
    s.inert = k !== E.destaque;
  });
  document.querySelectorAll("#app .hero-pontos button").forEach((b, k) => {
    b.classList.toggle("ativo", k === E.destaque);
    if (k === E.destaque) b.setAttribute("aria-current", "true");
    else b.removeAttribute("aria-current");
  });
}

// ---------------------------------------------------------------------------
// Product page

async function telaProduto({ id } = {}) {
  const vez = E.vez;
  const [r, bib] = await Promise.all([invocar("produto", { id }), carregarBiblioteca()]);
  const p = (r && r.produto) || { id };
  const v = vitrine(p);
  const fotos = v.fotos || [];
  // A body overtaken by a later navigation is dropped whole: its pictures
  // must not replace those of the gallery now on screen.
  if (vez === E.vez) {
    E.fotos = fotos;
    E.foto = 0;
  }
  const entrada = licencas(bib).find((l) => l.produto === p.id);
  const pedido = pedidos(bib).find((o) => o.produto === p.id);
  const aguarda = aguardandoLancamento(p);
  const emPreparo = assinaturaEmPreparacao(p);
  const assina = assinaturaDisponivel(p);
  const vd = venda(p);

  let acao;
  if (entrada) {
    acao = h`<button type="button" class="botao grande cheio verde" data-ir="biblioteca">${svg(I.ok, 16, 2.2)}Está na sua biblioteca</button>`;
  } else if (pedido) {
    acao = h`<button type="button" class="botao grande cheio" data-ir="pedido" data-id="${pedido.id}" data-produto="${p.id}" data-nome="${p.nome}">Ver o pedido</button>`;
  } else if (!possuiBase(p, bib)) {
    acao = avisoBase(p);
  } else if (emPreparo) {
    acao = h`<button type="button" class="botao grande cheio" disabled>Assinaturas em preparação</button>`;
  } else if (vd.habilitada && !vd.checkout_disponivel) {
    acao = h`<button type="button" class="botao grande cheio" disabled>Venda temporariamente indisponível</button>`;
  } else {
    const ops = opcoesDeCompra(p);
    const escolha = ops.some(([valor]) => valor.startsWith("assinatura"))
      ? h`<label class="campo"><span>Como deseja comprar?</span><select id="compra-opcao">${ops.map(([valor, titulo]) => h`<option value="${valor}">${titulo}</option>`)}</select></label>`
      : "";
    const rotulo = aguarda ? "Comprar na pré-venda" : assina ? "Continuar compra" : vd.checkout_disponivel ? "Comprar agora" : "Quero comprar";
    acao = h`${escolha}<button type="button" class="botao grande cheio" data-acao="comprar" data-produto="${p.id}" data-nome="${p.nome}" data-pre-venda="${aguarda ? "true" : "false"}">${rotulo}</button>`;
  }

  const linhaCinza = emPreparo ? "Assinatura ainda não disponível" : assina ? "Assinatura no cartão · avulso por Pix ou cartão, quando disponível" : "Pix ou cartão";
  const notaFinal = emPreparo
    ? "As assinaturas deste produto estão em preparação. Novas compras serão disponibilizadas quando a cobrança recorrente e as licenças estiverem prontas."
    : aguarda
      ? "O pagamento confirma sua compra reservada. Você acompanha o lançamento na biblioteca do Hub."
      : assina
        ? "A assinatura renova automaticamente no período escolhido. Autorize a recorrência no checkout. Você pode cancelar em Minha conta e manter o acesso até o fim do período pago. A autorização do cartão, sozinha, não libera o produto."
        : vd.checkout_disponivel
          ? "Compra avulsa. Pague com Pix ou cartão no checkout da Tornavex. A confirmação libera o produto automaticamente na sua biblioteca."
          : "O link de pagamento chega aqui no Hub. Depois da confirmação, o produto entra na sua biblioteca para instalar.";

  const primeira = fotos[0];
  const recursos = v.recursos && v.recursos.length
    ? h`<section class="bloco"><p class="rotulo">O que vem</p><div class="recursos">${v.recursos.map((x) => h`<div class="recurso"><span class="tile ${x.cor}">${svg(I[x.icone] || "", 18)}</span><strong>${x.titulo}</strong><p class="cinza">${x.texto}</p></div>`)}</div></section>`
    : "";
  const pac = p.pacote;
  const versao = pac && !aguarda
    ? h`<section class="bloco"><p class="rotulo">Versão atual</p><p class="texto-14"><span class="mono">${pac.versao}</span> · publicada em ${data(pac.criado)}</p>${pac.notas ? h`<p class="cinza quebra">${pac.notas}</p>` : ""}</section>`
    : "";

  return h`<section class="banner">
  ${primeira ? h`<img id="banner-foto" src="${primeira.src}" alt="${primeira.legenda || ""}">` : fotoVazia()}
  <div class="banner-veu"></div>
  <div class="banner-texto">
    <img class="icone-grande" src="${IMG.icone}" alt="">
    <div class="banner-info">
      <p class="rotulo vermelho">${v.plataforma || p.categoria}</p>
      <h1 class="display d60">${p.nome}</h1>
      ${p.subtitulo ? h`<p class="sub maior">${p.subtitulo}</p>` : ""}
      ${p.descricao ? h`<p class="texto-14 descricao">${p.descricao}</p>` : ""}
      ${aguarda ? preVenda(p) : ""}
      ${fichas(v.tags)}
    </div>
  </div>
</section>
<div class="colunas">
  <div class="col-principal">
    ${galeria(fotos)}
    ${recursos}
    ${v.requisitos ? h`<section class="bloco"><p class="rotulo">Requisitos</p><p class="texto-14">${v.requisitos}</p></section>` : ""}
    ${versao}
    ${vinculoProduto(p)}
    ${produtosRelacionados(p)}
  </div>
  <aside class="col-compra">
    <div class="cartao compra">
      <p class="rotulo">Licença</p>
      <p class="display d44 preco-grande">${preco(p)}</p>
      <p class="cinza">${linhaCinza}</p>
      ${emPreparo && !entrada ? "" : h`<ul class="marcas"><li>${svg(I.ok, 15, 2.2)}Instala e atualiza pelo Hub</li></ul>`}
      ${aguarda ? h`<p class="nota"><strong>Este produto está em pré-venda.</strong> ${notaPreVenda(p)}</p>` : ""}
      <div class="acao-compra">${acao}</div>
      ${CONTATO.whatsapp ? h`<button type="button" class="botao vidro cheio" data-acao="whatsapp">Tirar dúvidas no WhatsApp</button>` : ""}
      <p class="nota">${notaFinal}</p>
    </div>
  </aside>
</div>`;
}

function galeria(fotos) {
  if (!fotos || !fotos.length) return "";
  const n = fotos.length;
  const varias = n >= 2;
  return h`<section class="galeria" aria-label="Fotos do produto">
  <div class="galeria-quadro"><img id="galeria-foto" src="${fotos[0].src}" alt="${fotos[0].legenda || ""}">
    ${varias ? h`<button type="button" class="seta anterior" data-acao="foto-passo" data-passo="-1" aria-label="Foto anterior">${svg(I.voltar, 18, 2.2)}</button><button type="button" class="seta proxima" data-acao="foto-passo" data-passo="1" aria-label="Próxima foto">${svg(I.voltar, 18, 2.2)}</button><span id="galeria-conta" class="contador">1 / ${n}</span>` : ""}
  </div>
  ${varias ? h`<div class="miniaturas">${fotos.map((f, i) => h`<button type="button" class="miniatura${i === 0 ? " ativa" : ""}" data-acao="foto" data-i="${i}" aria-label="${f.legenda || ""}"><img src="${f.src}" alt=""></button>`)}</div>` : ""}
  <p id="galeria-legenda" class="legenda">${fotos[0].legenda || ""}</p>
</section>`;
}

function mostrarFoto(i) {
  const fotos = E.fotos || [];
  const n = fotos.length;
  if (!n || !Number.isFinite(i)) return;
  E.foto = ((i % n) + n) % n;
  const f = fotos[E.foto];
  const img = $("#galeria-foto");
  if (img) {
    img.src = f.src;
    img.alt = f.legenda || "";
  }
  const leg = $("#galeria-legenda");
  if (leg) leg.textContent = f.legenda || "";
  const conta = $("#galeria-conta");
  if (conta) conta.textContent = `${E.foto + 1} / ${n}`;
  document.querySelectorAll("#app .miniatura").forEach((m, k) => {
    m.classList.toggle("ativa", k === E.foto);
    if (k === E.foto && m.scrollIntoView) m.scrollIntoView({ behavior: "smooth", block: "nearest", inline: "nearest" });
  });
}

function acaoComprar(el) {
  return ocupado(el, async () => {
    const sel = $("#compra-opcao");
    const escolha = sel ? sel.value : "avulso";
    try {
      if (!["avulso", "assinatura:mensal", "assinatura:anual"].includes(escolha)) throw new Error("Escolha uma modalidade de compra válida.");
      const [modalidade, periodicidade] = escolha.split(":");
      const pedido = await invocar("pedir", {
        produto: el.dataset.produto,
        aceitaPreVenda: el.dataset.preVenda === "true",
        modalidade,
        periodicidade: periodicidade === undefined ? null : periodicidade,
      });
      delete E.cache.biblioteca;
      ir("pedido", { id: pedido && pedido.id, produto: el.dataset.produto, nome: el.dataset.nome });
    } catch (e) {
      if (textoDoErro(e).includes("já tem")) ir("biblioteca");
      else if (!sessaoCaiu(e)) avisar(e, "erro");
    }
  });
}

// ---------------------------------------------------------------------------
// Order

async function telaPedido({ id, produto: produtoArg } = {}) {
  const [bib, resposta] = await Promise.all([
    carregarBiblioteca(),
    invocar("ver_pedido", { pedido: id }).catch(() => null),
  ]);
  const pedido = resposta || pedidos(bib).find((o) => o.id === id) || null;
  const pid = (pedido && pedido.produto) || produtoArg;
  const entrada = pid ? licencas(bib).find((l) => l.produto === pid) : undefined;
  let prod = null;
  if (pid) {
    try {
      const r = await invocar("produto", { id: pid });
      prod = (r && r.produto) || null;
    } catch (_) {
      prod = null;
    }
  }
  const nome = (pedido && pedido.nome) || (prod && prod.nome) || (entrada && entrada.nome) || "Produto";
  const v = vitrine(prod, pid);
  const numero = String((pedido && pedido.id) || id || "").slice(0, 8).toUpperCase();
  const linhaNumero = h`<p class="rotulo">Pedido <span class="mono">${numero}</span></p>`;

  if ((pedido && pedido.situacao === "cancelado") || (!pedido && !entrada)) {
    return h`<div class="estreito e820">${linhaNumero}<h1 class="display d44">Pedido encerrado</h1>
  <div class="cartao acolchoado"><p class="texto-14">Este pedido foi cancelado. Se foi engano, ${contato("fale com a gente")} ou faça um pedido novo na loja.</p><button type="button" class="botao" data-ir="loja">Ir para a loja</button></div></div>`;
  }

  const fonteLanc = pedido && pedido.lancamento ? pedido : entrada && entrada.lancamento ? entrada : prod;
  const aguarda = aguardandoLancamento(fonteLanc);
  const pago = pedido ? pedido.situacao === "liberado" : !!entrada;
  const fonteRel = pedido && pedido.relacao ? pedido : prod;
  const baseFalta = ehExtensao(fonteRel) && ((pedido && pedido.base_disponivel === false) || !possuiBase(fonteRel, bib));
  const estado = pago && aguarda ? "reservado" : pago && baseFalta ? "base-necessaria" : pago ? "liberado" : pedido && pedido.situacao;
  const passo = estado === "liberado" ? 3 : estado === "reservado" || estado === "base-necessaria" ? 2 : 1;
  const passos = ["Pedido feito", "Pagamento", baseFalta ? "Produto base" : aguarda ? "Lançamento" : "Liberação", "Instalar"];
  const titulos = { novo: "Pedido recebido", aguardando: "Falta só o pagamento", reservado: "Compra reservada", liberado: "Tudo certo" };
  const titulo = estado === "base-necessaria"
    ? "Pagamento confirmado · Produto base necessário"
    : baseFalta && estado !== "reservado"
      ? "Produto base necessário"
      : titulos[estado] || "Seu pedido";

  const assinatura = pedido && pedido.modalidade === "assinatura";
  let chamada;
  if (estado === "reservado") {
    chamada = h`<strong>Pagamento confirmado · Aguardando lançamento</strong><p>${notaPreVenda(fonteLanc)}</p><button type="button" class="botao vidro" data-ir="biblioteca">Acompanhar na biblioteca</button>`;
  } else if (baseFalta) {
    chamada = avisoBase(fonteRel);
  } else if (pedido && pedido.provedor === "mercadopago" && estado !== "liberado") {
    const texto = assinatura
      ? "Autorize a renovação automática no cartão e acompanhe a confirmação do pagamento. Autorizar a assinatura ainda não libera o acesso."
      : aguarda
        ? "Pague com Pix ou cartão para confirmar a sua pré-venda. O download só fica disponível quando o produto for lançado."
        : "O checkout abre no navegador, com Pix ou cartão. Se já pagou, acompanhe a confirmação; o produto será liberado automaticamente.";
    chamada = h`<strong>${assinatura ? "Assinatura pelo Mercado Pago" : "Pagamento pelo Mercado Pago"}</strong><p>${texto}</p><button type="button" class="botao" data-acao="checkout" data-pedido="${pedido.id}">Pagar ou acompanhar${svg(I.externo, 15, 2)}</button>`;
  } else if (estado === "aguardando") {
    chamada = h`<strong>O link de pagamento chegou</strong><p>Abre a página de pagamento no navegador, com Pix ou cartão. O mesmo link também vai para o seu WhatsApp.</p><button type="button" class="botao" data-acao="link" data-url="${pedido.link_pagamento}">Pagar agora${svg(I.externo, 15, 2)}</button>`;
  } else if (estado === "liberado") {
    chamada = h`<strong>O ${nome} está na sua biblioteca</strong><p>Instale por lá quando quiser; o Hub também cuida das atualizações.</p><button type="button" class="botao" data-ir="biblioteca">Ir para a biblioteca</button>`;
  } else {
    chamada = h`<strong>Estamos preparando o link de pagamento</strong><p>Ele chega aqui no Hub, e também no seu WhatsApp, assim que for criado.</p><button type="button" class="botao vidro" data-acao="recarregar">Atualizar</button>`;
  }

  const valor = pedido && Number.isSafeInteger(pedido.valor_centavos) ? dinheiro(pedido.valor_centavos) : prod ? preco(prod) : "";
  const linkBib = h`<a href="#" data-ir="biblioteca">Minha biblioteca</a>`;
  const notaAbaixo = aguarda
    ? h`Pré-venda: o pagamento reserva sua compra em ${linkBib}. ${notaPreVenda(fonteLanc)}`
    : h`Depois de pagar: assim que o pagamento for confirmado, o ${nome} aparece em ${linkBib}. ${baseFalta ? `Para usar esta extensão, você precisa de ${nomeBase(fonteRel)}.` : "De lá, é só instalar com um clique."}`;

  return h`<div class="estreito e820 pedido">
  <div>${linhaNumero}<h1 class="display d44">${titulo}</h1></div>
  <ol class="trilha">
    <li class="feito-ate e${passo}" aria-hidden="true"></li>
    ${passos.map((t, k) => h`<li class="passo${k < passo ? " feita" : k === passo ? " atual" : ""}"><span class="circulo">${k < passo ? svg(I.ok, 15, 2.4) : String(k + 1)}</span><span class="passo-nome">${t}</span></li>`)}
  </ol>
  <article class="cartao pedido-cartao">
    <div class="faixa">${v.faixa ? h`<img src="${v.faixa}" alt="${nome}">` : fotoVazia()}</div>
    <div class="pedido-corpo">
      <div class="pedido-topo"><img class="icone" src="${IMG.icone}" alt=""><strong>${nome}</strong><span class="espaco"></span><span class="valor">${valor}</span></div>
      <div class="chamada">${chamada}</div>
      ${vinculoProduto(fonteRel)}
    </div>
  </article>
  <p class="nota">${notaAbaixo} ${contato("Fale com a gente")} se precisar de ajuda.</p>
</div>`;
}

function acaoCheckout(el) {
  return ocupado(el, async () => {
    try {
      await invocar("pagar_pedido", { pedido: el.dataset.pedido });
      avisar("Checkout aberto no navegador. A biblioteca será atualizada após a confirmação.");
    } catch (e) {
      if (!sessaoCaiu(e)) avisar(e, "erro");
    }
  });
}

// ---------------------------------------------------------------------------
// Library

async function carregarInstalados(bib) {
  const itens = licencas(bib)
    .filter(podeUsarProduto)
    .map((l) => ({
      produto: l.produto,
      pacote: l.pacote ? { versao: l.pacote.versao, manifesto: l.pacote.manifesto, assinatura: l.pacote.assinatura } : null,
    }));
  try {
    const r = await invocar("instalados", { itens });
    E.instalados = r && typeof r === "object" ? r : {};
  } catch (_) {
    E.instalados = {};
  }
}

function estadoDe(l) {
  return E.instalados[l.produto] || {};
}

function instalado(i) {
  return i.origem !== null && i.origem !== undefined;
}

async function telaBiblioteca() {
  const bib = await carregarBiblioteca();
  await carregarInstalados(bib);
  const ls = licencas(bib);
  const abertos = pedidos(bib).filter((o) => !ls.some((l) => l.produto === o.produto));
  const nTudo = ls.length + abertos.length;
  const nAguarda = ls.filter(aguardandoLancamento).length + abertos.length;
  const aba = (valor, rotulo) => h`<button type="button" role="tab" class="${valor === E.filtro ? "ativa" : ""}" data-acao="filtro" data-valor="${valor}">${rotulo}</button>`;
  return h`<header class="cabeca"><div><p class="rotulo">Seus produtos</p><h1 class="display d44">Minha biblioteca</h1></div>
  <div class="abas" role="tablist">${aba("", `Tudo · ${nTudo}`)}${aba("aguardando", `Aguardando · ${nAguarda}`)}</div></header>
${nTudo ? h`<div class="lista-biblioteca">${ls.map(itemBiblioteca)}${abertos.map(itemPedido)}</div>` : vazio("Você ainda não tem produtos. Suas compras e reservas de pré-venda aparecem aqui.")}
<p id="sem-resultado" class="vazio oculto">Nada por aqui.</p>
<button type="button" class="explorar" data-ir="loja">${svg(I.loja, 17)}Explorar a loja</button>`;
}

function capaDe(l, comIcone) {
  const v = vitrine(l, l.produto);
  return h`<div class="item-capa">${v.capa ? h`<img class="foto" src="${v.capa}" alt="${l.nome}">` : fotoVazia()}${comIcone ? h`<img class="icone" src="${IMG.icone}" alt="">` : ""}</div>`;
}

function itemBiblioteca(l) {
  const busca = [l.nome, l.subtitulo, l.categoria].filter((x) => x).join(" ");
  if (aguardandoLancamento(l)) {
    return h`<article class="cartao licenca" data-grupo="aguardando" data-busca="${busca}">
  ${capaDe(l, false)}
  <div class="item-info">
    <div class="selos">${selosProduto(l)}</div>
    <div><h2 class="display d34">${l.nome}</h2>${l.subtitulo ? h`<p class="sub">${l.subtitulo}</p>` : ""}</div>
    <p class="texto-14"><strong>Pagamento confirmado · Aguardando lançamento</strong></p>
    <p class="nota">${notaPreVenda(l)}</p>
    ${vinculoProduto(l)}
    <div class="botoes"><button type="button" class="botao vidro pequeno" data-ir="produto" data-id="${l.produto}">Ver produto</button></div>
  </div>
</article>`;
  }
  const v = vitrine(l, l.produto);
  const detalhe = [l.categoria, v.formatosLongo, l.pacote ? `versão ${l.pacote.versao}` : "ainda sem versão para instalar"].filter((x) => x).join(" · ");
  return h`<article class="cartao licenca" data-grupo="" data-busca="${busca}">
  ${capaDe(l, true)}
  <div class="item-info">
    <div class="selos">${selosProduto(l)}</div>
    <div class="item-titulo"><div><h2 class="display d34">${l.nome}</h2>${l.subtitulo ? h`<p class="sub">${l.subtitulo}</p>` : ""}</div><a href="#" class="gerenciar" data-ir="computadores" data-id="${l.produto}">Gerenciar</a></div>
    <p class="cinza">${detalhe}</p>
    ${instaladoAqui(l)}
    ${vinculoProduto(l)}
    ${progressoDownload(l)}
    ${botoesProduto(l, false)}
  </div>
</article>`;
}

function selosProduto(l) {
  if (aguardandoLancamento(l)) return h`${selo("ambar", "Compra reservada")}${selo("cinza", "Aguardando lançamento")}`;
  if (baseIndisponivel(l)) return selo("ambar", `Requer ${nomeBase(l)}`);
  const i = estadoDe(l);
  if (instalado(i) && i.inteiro === false) return selo("vermelho", "Faltam arquivos");
  if (instalado(i) && i.atualizar) return selo("ambar", `Versão ${i.disponivel} disponível`);
  if (i.origem === "hub") return selo("verde", `Instalado · ${i.versao}`);
  return "";
}

function juntarComE(lista) {
  if (lista.length <= 1) return lista.join("");
  return lista.slice(0, -1).join(", ") + " e " + lista[lista.length - 1];
}

function instaladoAqui(l) {
  const i = estadoDe(l);
  if (!instalado(i) || !Array.isArray(i.componentes)) return "";
  const nomes = i.componentes.filter((c) => c && c.presente).map((c) => String(c.nome || "").replace(/^Plugin /, ""));
  if (!nomes.length) return "";
  return h`<p class="cinza aqui">${svg(I.monitor, 14)}Neste computador: ${juntarComE(nomes)}${i.aberto ? " · aberto agora" : ""}</p>`;
}

function botoesProduto(l, completo) {
  if (aguardandoLancamento(l)) return h`<p class="nota">Compra reservada · Aguardando lançamento. ${notaPreVenda(l)}</p>`;
  if (baseIndisponivel(l)) return avisoBase(l);
  const bs = botoesInstalacao(l, true, completo);
  if (l.modalidade === "assinatura") bs.push(h`<button type="button" class="botao vidro" data-ir="conta">Gerenciar assinatura</button>`);
  return bs.length ? h`<div class="botoes">${bs}</div>` : "";
}

function botoesInstalacao(l, principal, completo) {
  if (!podeUsarProduto(l) || E.baixando[l.produto]) return [];
  const i = estadoDe(l);
  const pac = l.pacote;
  const defs = [];
  if (!instalado(i)) {
    if (pac) defs.push({ acao: "instalar", corpo: h`${svg(I.downloads, 16, 2)}Instalar <small>${tamanho(pac.tamanho)}</small>` });
  } else {
    if (pac && i.atualizar) defs.push({ acao: "instalar", corpo: h`${svg(I.atualizar, 16, 2)}Atualizar para ${pac.versao} <small>${tamanho(pac.tamanho)}</small>` });
    else if (pac && i.inteiro === false) defs.push({ acao: "instalar", corpo: h`Reparar` });
    if (i.abrir) {
      if (i.aberto) defs.push({ corpo: h`Aberto`, desativado: true });
      else defs.push({ acao: "abrir_app", corpo: h`Abrir` });
    }
    if (completo) {
      if (pac && i.inteiro !== false && !i.atualizar) defs.push({ acao: "instalar", corpo: h`Reparar`, vidro: true });
      defs.push({ acao: "mostrar_arquivos", corpo: h`Mostrar os arquivos`, vidro: true });
      defs.push({ acao: "desinstalar_produto", corpo: h`Desinstalar`, vidro: true, confirmar: "Confirmar: desinstalar" });
    }
  }
  return defs.map((d, k) => {
    const classe = principal && k === 0 && !d.vidro ? "botao" : "botao vidro";
    return h`<button type="button" class="${classe}"${d.acao ? h` data-acao="${d.acao}"` : ""} data-produto="${l.produto}"${d.acao === "desinstalar_produto" ? h` data-nome="${l.nome}"` : ""}${d.confirmar ? h` data-confirmar="${d.confirmar}"` : ""}${d.desativado ? cru(" disabled") : ""}>${d.corpo}</button>`;
  });
}

function rotuloDaFase(fase) {
  if (fase === "instalando") return "Instalando…";
  if (fase === "desinstalando") return "Desinstalando…";
  return "";
}

function porcento(b) {
  if (!b.total) return 0;
  return Math.min(100, Math.floor((b.feitos * 100) / b.total));
}

function blocoProgresso(id, rotulo, b) {
  const pct = porcento(b);
  const texto = b.total && b.fase === "baixando" ? `${pct}%` : "";
  return h`<div class="progresso" id="prog-${id}"><div class="progresso-linha"><span data-rotulo>${rotulo}</span><span data-pct>${texto}</span></div><div class="trilho"><div class="enche" data-largura="${pct}"></div></div></div>`;
}

function progressoDownload(l) {
  const b = E.baixando[l.produto];
  if (!b) return "";
  return blocoProgresso(l.produto, rotuloDaFase(b.fase) || `Baixando a versão ${l.pacote ? l.pacote.versao : ""}`, b);
}

function itemPedido(o) {
  const reservado = o.situacao === "liberado" && aguardandoLancamento(o);
  const rotulo = reservado ? "Compra reservada" : o.situacao === "aguardando" ? "Aguardando pagamento" : "Pedido recebido";
  const linha = reservado
    ? `Pagamento confirmado · Aguardando lançamento. ${previsaoLancamento(o)}`
    : aguardandoLancamento(o)
      ? `Pré-venda. O pagamento confirma sua reserva. ${notaPreVenda(o)}`
      : o.provedor === "mercadopago"
        ? "Pague ou acompanhe o checkout. Após a confirmação, o produto será liberado automaticamente."
        : o.situacao === "aguardando"
          ? "O link de pagamento chegou. O botão de instalar aparece aqui quando o pagamento for confirmado."
          : "O link de pagamento chega aqui em breve.";
  return h`<article class="linha-pedido" data-grupo="aguardando" data-busca="${o.nome || ""}">
  <div class="placa"><img src="${IMG.branco}" alt=""></div>
  <div class="linha-info"><div class="linha-nome"><strong>${o.nome}</strong>${selo("ambar", rotulo)}</div><p class="cinza">${linha}</p></div>
  <button type="button" class="botao vidro pequeno" data-ir="pedido" data-id="${o.id}" data-produto="${o.produto}" data-nome="${o.nome}">Ver o pedido</button>
</article>`;
}

// ---------------------------------------------------------------------------
// Management

async function telaComputadores({ id, aba } = {}) {
  const bib = await carregarBiblioteca();
  await carregarInstalados(bib);
  const l = licencas(bib).find((x) => x.produto === id);
  if (!l) return vazio("Este produto não está na sua biblioteca.");
  if (!podeUsarProduto(l)) {
    return h`<div class="estreito"><h1 class="display d44">${l.nome}</h1>${acessoIndisponivel(l)}</div>`;
  }
  const versoes = aba === "versoes";
  const primeiro = botoesInstalacao(l, true)[0] || "";
  const tab = (valor, rotulo, ativa) => h`<button type="button" role="tab" class="${ativa ? "ativa" : ""}" data-ir="computadores" data-id="${l.produto}" data-aba="${valor}">${rotulo}</button>`;
  return h`<div class="estreito gerencia">
  <header class="gerencia-topo"><img class="icone-medio" src="${IMG.icone}" alt=""><div><h1 class="display d44">${l.nome}</h1>${l.subtitulo ? h`<p class="sub">${l.subtitulo}</p>` : ""}</div><span class="espaco"></span>${primeiro}</header>
  <div class="abas" role="tablist">${tab("geral", "Visão geral", !versoes)}${tab("versoes", "Versões", versoes)}</div>
  ${versoes ? versaoAtual(l) : visaoGeral(l)}
</div>`;
}

function acessoIndisponivel(l) {
  if (aguardandoLancamento(l)) {
    return h`<div class="cartao acolchoado"><div class="selos">${selosProduto(l)}</div><p class="texto-14"><strong>Pagamento confirmado · Aguardando lançamento</strong></p><p class="nota">${notaPreVenda(l)}</p>${vinculoProduto(l)}</div>`;
  }
  return h`<div class="cartao acolchoado">${avisoBase(l)}</div>`;
}

function visaoGeral(l) {
  const pac = l.pacote;
  return h`<div class="cartao acolchoado">
  <div class="selos">${selosProduto(l)}</div>
  <dl class="grade-valores">
    <div><dt class="rotulo">Versão mais nova</dt><dd>${pac ? `${pac.versao} · ${data(pac.criado)}` : "ainda não publicada"}</dd></div>
    <div><dt class="rotulo">Instalado neste computador</dt><dd>${textoInstalado(l)}</dd></div>
  </dl>
  ${progressoDownload(l)}
  ${botoesProduto(l, true)}
  <p class="nota">Desinstalar tira o App e os plugins deste computador.</p>
</div>`;
}

function textoInstalado(l) {
  const i = estadoDe(l);
  if (!instalado(i)) return "não instalado";
  return (i.versao ? `versão ${i.versao}` : "versão desconhecida") + (i.inteiro === false ? ", faltam arquivos" : "");
}

function nomeDaPlataforma(plataforma) {
  if (plataforma === "macos-arm64") return "Mac · Apple Silicon";
  if (plataforma === "windows-x64" || plataforma === undefined || plataforma === null) return "Windows 64 bits";
  return String(plataforma);
}

function versaoAtual(l) {
  const pac = l.pacote;
  if (!pac) return vazio("Ainda não há versão para instalar.");
  return h`<div class="cartao acolchoado">
  <div class="versao-linha"><span class="mono versao">${pac.versao}</span><span>${nomeDaPlataforma(pac.plataforma)}</span><span>${tamanho(pac.tamanho)}</span><span>${data(pac.criado)}</span><span class="espaco"></span>${selo("verde", "Atual")}</div>
  ${pac.notas ? h`<p class="rotulo">O que mudou</p><p class="texto-14 quebra">${pac.notas}</p>` : ""}
  <p class="nota">O Hub instala e atualiza sempre para a versão mais nova.</p>
</div>`;
}

// ---------------------------------------------------------------------------
// Downloads

async function telaDownloads() {
  let bib = null;
  try {
    bib = await carregarBiblioteca();
  } catch (_) {
    bib = null;
  }
  const ids = operacoesEmOrdem();
  const cabeca = h`<header class="cabeca"><div><p class="rotulo">Instalações</p><h1 class="display d44">Downloads</h1></div></header>`;
  if (!ids.length) {
    return h`${cabeca}${vazio("Instalar, atualizar e desinstalar ficam na Minha biblioteca; o andamento aparece aqui. O Hub instala os aplicativos e os plugins nas pastas do seu usuário no Mac. Feche o aplicativo e o DAW antes de atualizar.")}`;
  }
  const linhas = ids.map((id) => {
    const b = E.baixando[id];
    const l = licencas(bib).find((x) => x.produto === id);
    const rotulo = `${(l && l.nome) || id} · ${rotuloDaFase(b.fase) || "baixando"}`;
    return h`<div class="download"><img class="icone" src="${IMG.icone}" alt="">${blocoProgresso(id, rotulo, b)}</div>`;
  });
  return h`${cabeca}<div class="cartao lista-downloads">${linhas}</div>`;
}

// ---------------------------------------------------------------------------
// Account

function periodoPagoCorre(a) {
  const d = a && a.valida_ate ? new Date(a.valida_ate) : null;
  return !!d && !isNaN(d.getTime()) && d.getTime() > Date.now();
}

function resumoAssinatura(a) {
  let s = "";
  if (a.periodicidade) s += " " + (a.periodicidade === "anual" ? "anual" : "mensal");
  if (Number.isSafeInteger(a.valor_centavos)) s += " · " + dinheiro(a.valor_centavos);
  s += ". ";
  if (a.cancelamento_pendente) s += "Cancelamento solicitado; aguardando confirmação.";
  else if (a.situacao === "cancelada" || a.cancelada) s += "Renovação cancelada.";
  else s += "Renovação automática.";
  s += periodoPagoCorre(a) ? ` Período pago até ${data(a.valida_ate)}.` : " Sem período pago vigente. Atualize o Hub conectado para conferir a situação.";
  return h`<p class="nota"><strong>Assinatura</strong>${s}</p>`;
}

function blocoAssinatura(a) {
  const nome = a.produto_nome || a.nome || a.produto;
  const valor = Number.isSafeInteger(a.valor_centavos) ? dinheiro(a.valor_centavos) : "Valor a confirmar";
  const corre = periodoPagoCorre(a);
  const cancelada = a.situacao === "cancelada";
  return h`<div class="assinatura">
  <div class="assinatura-topo"><strong>${nome}</strong><span class="cinza">${a.periodicidade === "anual" ? "Anual" : "Mensal"} · ${valor}</span></div>
  ${resumoAssinatura(a)}
  ${a.proxima_cobranca && !a.cancelamento_pendente && !cancelada ? h`<p class="cinza">Próxima cobrança prevista: ${data(a.proxima_cobranca)}.</p>` : ""}
  ${a.pode_cancelar && !a.cancelamento_pendente ? h`<details class="cancelar"><summary>Cancelar renovação</summary><p class="nota">Você confirma que deseja cancelar a renovação desta assinatura? ${corre ? `Seu acesso pago permanece até ${data(a.valida_ate)}.` : "Não haverá uma nova renovação após a confirmação do cancelamento."}</p><button type="button" class="botao vidro pequeno" data-acao="cancelar-assinatura" data-assinatura="${a.id}">Confirmar cancelamento</button></details>` : ""}
  ${a.pode_reassinar && !corre ? h`<button type="button" class="botao vidro pequeno" data-ir="produto" data-id="${a.produto}">Ver planos para assinar novamente</button>` : ""}
</div>`;
}

async function telaConta() {
  const vez = E.vez;
  let r = null;
  try {
    r = await invocar("assinaturas");
  } catch (_) {
    r = null;
  }
  const lista = (r && Array.isArray(r.assinaturas) && r.assinaturas) || [];
  // Cancelling reads this list: an overtaken drawing must not replace it.
  if (vez === E.vez) E.assinaturas = lista;
  const u = E.usuario || {};
  const leitura = (rotulo, valor) => h`<label class="campo"><span>${rotulo}</span><input type="text" readonly value="${valor}"></label>`;
  let blocos;
  if (!r) {
    blocos = h`<p class="nota aviso-falha">Não foi possível consultar as assinaturas. Conecte-se e atualize esta tela antes de alterar uma renovação.</p><button type="button" class="botao vidro pequeno" data-acao="recarregar">Tentar novamente</button>`;
  } else if (!lista.length) {
    blocos = h`<p class="cinza">Você ainda não tem assinaturas.</p>`;
  } else {
    blocos = lista.map((a, k) => h`${k ? h`<hr>` : ""}${blocoAssinatura(a)}`);
  }
  return h`<div class="estreito e820 conta">
  <div><p class="rotulo">Conta</p><h1 class="display d44">Minha conta</h1></div>
  <section class="cartao acolchoado">
    <div class="pessoa-grande"><span class="avatar grande">${iniciais(u.nome)}</span><div><strong>${u.nome}</strong><p class="cinza">${u.email}</p></div></div>
    <div class="grade-campos">${leitura("Nome", u.nome || "")}${leitura("E-mail", u.email || "")}${leitura("WhatsApp", u.whatsapp || "—")}</div>
    <p class="nota">Para mudar o e-mail ou o WhatsApp, ${contato("fale com a gente")}.</p>
  </section>
  <section class="cartao acolchoado">
    <h2 class="display d28">Minhas assinaturas</h2>
    <p class="nota">O cancelamento interrompe as próximas renovações. O acesso continua até o fim do período já pago.</p>
    ${blocos}
  </section>
  <section class="cartao-2 sair-conta"><strong>Sair da conta</strong><span class="espaco"></span><button type="button" class="botao vidro" data-acao="sair">Sair</button></section>
</div>`;
}

function acaoCancelarAssinatura(el) {
  const a = (E.assinaturas || []).find((x) => x.id === el.dataset.assinatura);
  if (!a || !a.pode_cancelar || a.cancelamento_pendente) return;
  return ocupado(el, async () => {
    try {
      const r = await invocar("cancelar_assinatura", { assinatura: a.id });
      const nova = (r && r.assinatura) || r || {};
      avisar(
        nova.cancelamento_pendente
          ? "Cancelamento solicitado. A confirmação ainda está pendente; confira esta tela novamente."
          : "Renovação cancelada. O acesso continua até o fim do período pago.",
        "ok"
      );
      delete E.cache.biblioteca;
      ir("conta");
    } catch (e) {
      if (sessaoCaiu(e)) return;
      avisar("Não foi possível confirmar o cancelamento. Atualize Minha conta para conferir a situação antes de tentar novamente.", "erro");
      ir("conta");
    }
  });
}

// ---------------------------------------------------------------------------
// Install, uninstall and progress

// An object lists keys that look like integers first, whatever the order they
// came in, and a product id may be all digits: the start order is kept apart.
let ordemDasOperacoes = [];

function comecarOperacao(id, b) {
  E.baixando[id] = b;
  ordemDasOperacoes = ordemDasOperacoes.filter((x) => x !== id).concat(id);
}

function terminarOperacao(id) {
  delete E.baixando[id];
  ordemDasOperacoes = ordemDasOperacoes.filter((x) => x !== id);
}

function operacoesEmOrdem() {
  const ids = ordemDasOperacoes.filter((id) => E.baixando[id]);
  return ids.concat(Object.keys(E.baixando).filter((id) => !ids.includes(id)));
}

function depoisDaInstalacao() {
  if (["biblioteca", "computadores", "downloads"].includes(E.tela)) repintar(true);
  else atualizarLateral();
}

async function acaoInstalar(el) {
  const id = el.dataset.produto;
  const l = entradaEmCache(id);
  if (!l || !podeUsarProduto(l) || !l.pacote || E.baixando[id]) return;
  const antes = E.instalados[id];
  comecarOperacao(id, { feitos: 0, total: l.pacote.tamanho || null, fase: "baixando" });
  repintar(true);
  try {
    const estado = await invocar("instalar", { produto: id });
    E.instalados[id] = estado;
    const versao = l.pacote.versao;
    avisar(
      antes && instalado(antes)
        ? `${l.nome} ${versao} instalado. Se o DAW estava aberto, peça para ele procurar plugins de novo.`
        : `${l.nome} ${versao} instalado. Já dá para abrir.`,
      "ok"
    );
  } catch (e) {
    if (!sessaoCaiu(e)) avisar(e, "erro");
  } finally {
    terminarOperacao(id);
    depoisDaInstalacao();
  }
}

async function acaoDesinstalar(el) {
  const id = el.dataset.produto;
  if (!id || E.baixando[id]) return;
  comecarOperacao(id, { feitos: 0, total: null, fase: "desinstalando" });
  repintar(true);
  try {
    const estado = await invocar("desinstalar", { produto: id });
    E.instalados[id] = estado;
    avisar(`${el.dataset.nome || "Produto"} desinstalado.`, "ok");
  } catch (e) {
    if (!sessaoCaiu(e)) avisar(e, "erro");
  } finally {
    terminarOperacao(id);
    depoisDaInstalacao();
  }
}

function progresso(id, b) {
  const bloco = document.getElementById("prog-" + id);
  if (!bloco) return;
  bloco.classList.remove("oculto");
  const pct = porcento(b);
  const elPct = bloco.querySelector("[data-pct]");
  if (elPct) elPct.textContent = b.fase !== "baixando" ? "" : b.total ? `${pct}%` : tamanho(b.feitos);
  const barra = bloco.querySelector("[data-largura]");
  if (barra) barra.style.width = pct + "%";
  const rotulo = rotuloDaFase(b.fase);
  const elRotulo = bloco.querySelector("[data-rotulo]");
  if (rotulo && elRotulo) elRotulo.textContent = rotulo;
}

function aoBaixar(d) {
  if (!d || typeof d !== "object" || d.pronto) return;
  const b = E.baixando[d.produto];
  if (!b) return;
  Object.assign(b, d);
  progresso(d.produto, b);
  if (d.fase === "instalando") atualizarLateral();
}

// ---------------------------------------------------------------------------
// Poll, notices and start

async function vigiar() {
  if (!E.usuario || document.hidden) return;
  const usuario = E.usuario;
  const antes = E.cache.biblioteca;
  let agora;
  try {
    agora = await invocar("biblioteca");
  } catch (e) {
    if (E.usuario !== usuario || sessaoCaiu(e)) return;
    E.offline = /conex/i.test(textoDoErro(e));
    atualizarLateral();
    return;
  }
  // A sign-out or another sign-in while the command ran makes this answer stale.
  if (E.usuario !== usuario) return;
  if (antes) {
    for (const t of avisosBiblioteca(antes, agora)) avisar(t, "ok");
    for (const o of pedidos(agora)) {
      if (o.situacao !== "aguardando") continue;
      if (pedidos(antes).some((x) => x.id === o.id && x.situacao === "aguardando")) continue;
      avisar(o.provedor === "mercadopago" ? `O checkout do ${o.nome} está disponível.` : `O link para pagar o ${o.nome} chegou.`, "ok");
    }
  }
  E.cache.biblioteca = agora;
  E.offline = false;
  const mudou = !antes || JSON.stringify(antes) !== JSON.stringify(agora);
  if (mudou && TELAS_DE_DADOS.includes(E.tela) && !editando()) repintar(true);
  else atualizarLateral();
}

function avisosBiblioteca(antes, agora) {
  const velhas = new Map(licencas(antes).map((l) => [l.produto, l]));
  const textos = [];
  for (const l of licencas(agora)) {
    const a = velhas.get(l.produto);
    const nova = !a;
    if (nova && aguardandoLancamento(l)) {
      textos.push(`Pagamento confirmado: sua compra de ${l.nome} está reservada. Aguardando lançamento.`);
    } else if (nova && baseIndisponivel(l)) {
      textos.push(`${l.nome} está na sua biblioteca. Para usar esta extensão, você precisa de ${nomeBase(l)}.`);
    } else if (podeUsarProduto(l) && (nova || !podeUsarProduto(a))) {
      textos.push(`O ${l.nome} foi liberado e já está disponível na sua biblioteca.`);
    }
  }
  return textos;
}

async function novidades() {
  try {
    const r = E.cache.produtos || (await invocar("produtos"));
    const lista = (r && Array.isArray(r.produtos) && r.produtos) || [];
    const vistos = lerLocal("tornavex.vistos", null);
    if (Array.isArray(vistos)) {
      for (const p of lista) if (!vistos.includes(p.id)) avisar(`Novo na loja: ${p.nome}.`, "ok");
    }
    gravarLocal("tornavex.vistos", lista.map((p) => p.id));
  } catch (_) {
    // the notices are a courtesy; the store screen reports its own failures
  }
}

function telaSemConexao(e) {
  return h`<div class="principal"><div class="conteudo"><div class="estreito e820 sem-conexao"><div class="cartao acolchoado">
  <p class="rotulo vermelho">Sem conexão</p>
  <h1 class="display d40">Não deu para falar com a loja</h1>
  <p class="texto-14">${frase(e)}</p>
  <button type="button" class="botao" data-acao="reiniciar">Tentar de novo</button>
</div></div></div></div>`;
}

async function entrarNoHub() {
  E.tela = null;
  pintar(carregando());
  await carregarContato();
  let usuario;
  try {
    usuario = await invocar("sessao");
  } catch (e) {
    pintar(telaSemConexao(e));
    return;
  }
  E.usuario = usuario || null;
  if (E.usuario) {
    ir("loja");
    vigiar();
    novidades();
  } else {
    ir("entrar");
  }
}

function iniciar() {
  const janela = HUB.janela;
  const ligar = (sel, fn) => {
    const b = $(sel);
    if (b) b.addEventListener("click", fn);
  };
  // A refused window call leaves the window as it was; there is nothing to tell.
  const nada = () => {};
  ligar("#j-min", () => Promise.resolve().then(() => janela.minimizar()).catch(nada));
  ligar("#j-max", () => Promise.resolve().then(() => janela.alternarMaximizar()).catch(nada));
  ligar("#j-fechar", () => Promise.resolve().then(() => janela.fechar()).catch(nada));
  Promise.resolve()
    .then(() => HUB.ouvir("download", aoBaixar))
    .catch(() => {
      // without the event the install still finishes; only the bar stays still
    });
  setInterval(vigiar, VIGIA_MS);
  setInterval(passarFoto, FOTO_MS);
  setInterval(contarDestaque, PASSO_DESTAQUE_MS);
  entrarNoHub();
}

iniciar();
