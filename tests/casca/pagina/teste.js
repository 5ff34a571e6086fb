// Runs the shell's checks inside the real window and reports them to the host.
'use strict';

const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg==';
const ID_DA_IMAGEM = '0123456789abcdef0123456789abcdef';

const violacoes = [];
document.addEventListener('securitypolicyviolation', function (e) {
  violacoes.push({ uri: e.blockedURI, diretiva: e.effectiveDirective });
});

function imagem(src) {
  return new Promise(function (resolve) {
    const img = new Image();
    img.onload = function () { resolve(img.naturalWidth === 1 ? 'carregou' : 'tamanho errado'); };
    img.onerror = function () { resolve('bloqueada'); };
    img.src = src;
    document.body.appendChild(img);
  });
}

function desfecho(promessa) {
  return promessa.then(function (v) { return { ok: true, v: v }; },
                       function (e) { return { ok: false, e: e }; });
}

function ate(cond, ms) {
  return new Promise(function (resolve) {
    const fim = Date.now() + ms;
    (function passo() {
      if (cond() || Date.now() > fim) return resolve(cond());
      setTimeout(passo, 20);
    })();
  });
}

async function verificar() {
  const r = {};
  const hub = window.__HUB__;
  r.hubAntesDaPagina = typeof hub === 'object' && typeof hub.invocar === 'function';
  r.scriptInline = window.scriptInlineRodou === true;
  r.larguraAtributo = getComputedStyle(document.getElementById('estilo-atributo')).width;
  r.larguraElemento = getComputedStyle(document.getElementById('estilo-elemento')).width;
  r.larguraPropria = getComputedStyle(document.getElementById('estilo-proprio')).width;

  r.imagemHttps = await imagem('https://example.com/imagem.png');
  r.imagemData = await imagem(PNG);
  r.imagemEsquema = await imagem(hub.enderecoDoEsquema('imagem', ID_DA_IMAGEM));
  r.imagemEsquemaDesconhecida = await imagem(hub.enderecoDoEsquema('imagem', 'ffffffffffffffffffffffffffffffff'));
  r.imagemPropria = await imagem('ponto.png');
  r.enderecoDoEsquema = hub.enderecoDoEsquema('imagem', ID_DA_IMAGEM);

  r.fetchHttps = await desfecho(fetch('https://example.com/'));
  r.fetchLocal = await desfecho(fetch('http://127.0.0.1:9/'));
  await ate(function () { return violacoes.length >= 3; }, 3000);
  r.violacoes = violacoes.slice();

  const canal = window.webkit.messageHandlers.casca;
  r.semChave = await desfecho(canal.postMessage({ comando: 'relatar', args: { intruso: true } }));
  r.chaveErrada = await desfecho(canal.postMessage({ chave: '00', comando: 'relatar', args: { intruso: true } }));
  r.acl = await desfecho(hub.invocar('casca:abridor/abrir', { url: 'https://tornavex.com' }));
  r.aclJanela = await desfecho(hub.invocar('casca:janela/definir_tamanho', { largura: 10 }));
  r.naoEncontrado = await desfecho(hub.invocar('inexistente', {}));
  r.naoEncontradoMaiuscula = await desfecho(hub.invocar('Abrir_link', { url: 'https://tornavex.com' }));
  r.versao = await desfecho(hub.invocar('casca:app/versao'));
  r.lancou = await desfecho(hub.invocar('lancar', {}));

  r.abrirLink = await desfecho(hub.invocar('abrir_link', { url: 'https://tornavex.com/ajuda' }));
  r.abrirLinkHttp = await desfecho(hub.invocar('abrir_link', { url: 'http://tornavex.com/' }));
  r.abrirLinkSemUrl = await desfecho(hub.invocar('abrir_link', {}));
  r.abrirLinkBytes = await desfecho(hub.invocar('abrir_link', new Uint8Array([1, 2])));

  r.par = await desfecho(Promise.all([hub.invocar('esperar_par', {}), hub.invocar('esperar_par', {})]));

  const recebidos = [];
  const parar = await hub.ouvir('download', function (carga) { recebidos.push(carga); });
  await hub.invocar('emitir_teste', { feitos: 1 });
  await ate(function () { return recebidos.length >= 1; }, 5000);
  await parar();
  await hub.invocar('emitir_teste', { feitos: 2 });
  await new Promise(function (resolve) { setTimeout(resolve, 300); });
  r.eventos = recebidos;

  const resposta = await hub.invocar('relatar', r);
  if (resposta && resposta.fechar) await hub.janela.fechar();
}

// Tells the host where each press on the title bar landed, after the shell's own
// handler has seen it.
document.querySelector('.barra').addEventListener('mousedown', function (e) {
  window.__HUB__.invocar('marcar', { alvo: e.target.id || e.target.className });
});

// The title bar's window buttons, through the page-side handle.
document.getElementById('maximizar').addEventListener('click', function () {
  window.__HUB__.janela.alternarMaximizar();
});
document.getElementById('minimizar').addEventListener('click', function () {
  window.__HUB__.janela.minimizar();
});

// Every drag-and-drop event of the shell, and any drag that reached the
// document itself, is told to the host with the page's address at the time.
const EVENTOS_DE_ARRASTO = ['casca:arrasto/entrou', 'casca:arrasto/sobre', 'casca:arrasto/soltou', 'casca:arrasto/saiu'];
function ouvirArrastos() {
  for (const tipo of ['dragenter', 'dragover', 'drop']) {
    document.addEventListener(tipo, function () {
      window.__HUB__.invocar('marcar', { dom: tipo, href: location.href });
    }, true);
  }
  return Promise.all(EVENTOS_DE_ARRASTO.map(function (evento) {
    return window.__HUB__.ouvir(evento, function (carga) {
      window.__HUB__.invocar('marcar', { evento: evento, carga: carga, href: location.href });
    });
  }));
}

// Tries every way out of the application's origin towards each address; the
// page tells the host before each try, and once more when all have passed.
// Were a try to succeed, this document would be gone and the last word never said.
async function navegar(enderecos) {
  const hub = window.__HUB__;
  const maneiras = {
    location: function (url) { location.href = url; },
    substituir: function (url) { location.replace(url); },
    link: function (url) { clicar(url, null); },
    linkTop: function (url) { clicar(url, '_top'); },
    linkBlank: function (url) { clicar(url, '_blank'); },
    janela: function (url) { window.open(url); },
  };
  function clicar(url, alvo) {
    const a = document.createElement('a');
    a.href = url;
    if (alvo) a.target = alvo;
    document.body.appendChild(a);
    a.click();
    a.remove();
  }
  for (const url of enderecos) {
    for (const nome of Object.keys(maneiras)) {
      await hub.invocar('marcar', { tentativa: nome + ' ' + url });
      maneiras[nome](url);
      await new Promise(function (resolve) { setTimeout(resolve, 600); });
    }
  }
  // Inside the origin the page still moves freely.
  location.hash = 'ancora';
  await new Promise(function (resolve) { setTimeout(resolve, 200); });
  await hub.invocar('marcar', { navegacao: 'ficou', href: location.href });
}

async function iniciar() {
  await ouvirArrastos();
  const cenario = await window.__HUB__.invocar('cenario');
  if (cenario && cenario.navegar) return navegar(cenario.navegar);
  return verificar();
}

iniciar().catch(function (e) {
  window.__HUB__.invocar('relatar', { erro: String(e && e.stack ? e.stack : e) });
});
