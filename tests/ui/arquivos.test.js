'use strict';
// Os arquivos fixos da página e os ícones do pacote: caminho, formato e medidas
// que a página e o empacotamento esperam. Uma figura trocada por outra de
// proporção diferente, um nome errado ou uma fonte que falta quebram aqui.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { PAGINA, RAIZ_DO_PROJETO } = require('./apoio/servidor');

// Largura e altura de um PNG (cabeçalho IHDR) ou de um JPEG (primeiro SOF).
function medidas(buf) {
  if (buf.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]))) {
    return { formato: 'png', largura: buf.readUInt32BE(16), altura: buf.readUInt32BE(20) };
  }
  if (buf[0] === 0xff && buf[1] === 0xd8) {
    let i = 2;
    while (i + 9 < buf.length) {
      if (buf[i] !== 0xff) throw new Error(`JPEG malformado na posição ${i}`);
      const marca = buf[i + 1];
      const tamanho = buf.readUInt16BE(i + 2);
      const sof = marca >= 0xc0 && marca <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marca);
      if (sof) return { formato: 'jpeg', largura: buf.readUInt16BE(i + 7), altura: buf.readUInt16BE(i + 5) };
      i += 2 + tamanho;
    }
    throw new Error('JPEG sem quadro');
  }
  return { formato: 'desconhecido' };
}

const FIGURAS = [
  // caminho sob app/ui, formato, largura, altura
  ['img/icone-app.png', 'png', 256, 256],
  ['img/icone-branco.png', 'png', 256, 256],
  ['img/logo-tornavex.png', 'png', 900, 277],
  ['img/hero.jpg', 'jpeg', 1426, 560],
  ['img/teclado.jpg', 'jpeg', 1026, 260],
  ['img/piano.jpg', 'jpeg', 1426, 840],
  ['img/organ.jpg', 'jpeg', 1426, 840],
  ['img/synth.jpg', 'jpeg', 1426, 840],
  ['img/entrada/01-palco-cantora.jpg', 'jpeg', 1254, 1254],
  ['img/entrada/02-estudio-produtor.jpg', 'jpeg', 1254, 1254],
  ['img/entrada/03-palco-tecladista.jpg', 'jpeg', 1254, 1254],
  ['img/entrada/04-estudio-em-casa.jpg', 'jpeg', 1254, 1254],
];

const FONTES = [
  ...[400, 500, 600, 700, 800].flatMap((p) => [`manrope-latin-${p}-normal`, `manrope-latin-ext-${p}-normal`]),
  ...[500, 600, 700].flatMap((p) => [`cormorant-garamond-latin-${p}-normal`, `cormorant-garamond-latin-ext-${p}-normal`]),
  ...[400, 500].flatMap((p) => [`jetbrains-mono-latin-${p}-normal`, `jetbrains-mono-latin-ext-${p}-normal`]),
].map((n) => `fontes/${n}.woff2`);

const LICENCAS = [
  ['fontes/OFL-Manrope.txt', 'Manrope'],
  ['fontes/OFL-Cormorant.txt', 'Cormorant'],
  ['fontes/OFL-JetBrainsMono.txt', 'JetBrains Mono'],
];

test('figuras da página no formato e nas medidas esperadas', () => {
  for (const [caminho, formato, largura, altura] of FIGURAS) {
    const m = medidas(fs.readFileSync(path.join(PAGINA, caminho)));
    assert.deepEqual(m, { formato, largura, altura }, caminho);
  }
});

test('ícones com transparência: o emblema branco é branco sobre fundo transparente', () => {
  for (const caminho of ['img/icone-app.png', 'img/icone-branco.png', 'img/logo-tornavex.png']) {
    const buf = fs.readFileSync(path.join(PAGINA, caminho));
    // Tipo de cor 6: RGBA, para o ícone assentar sobre qualquer fundo escuro.
    assert.equal(buf[25], 6, `${caminho} sem canal alfa`);
  }
});

test('fontes WOFF2 e licenças de cada família', () => {
  for (const caminho of FONTES) {
    const buf = fs.readFileSync(path.join(PAGINA, caminho));
    assert.equal(buf.subarray(0, 4).toString('latin1'), 'wOF2', caminho);
  }
  for (const [caminho, familia] of LICENCAS) {
    const texto = fs.readFileSync(path.join(PAGINA, caminho), 'utf8');
    assert.match(texto, /SIL OPEN FONT LICENSE\s+Version 1\.1/i, caminho);
    assert.ok(texto.includes(familia), `${caminho} não nomeia ${familia}`);
  }
  const presentes = fs.readdirSync(path.join(PAGINA, 'fontes')).sort();
  const esperados = [...FONTES, ...LICENCAS.map(([c]) => c)].map((c) => path.basename(c)).sort();
  assert.deepEqual(presentes, esperados);
});

test('ícones do pacote do aplicativo', () => {
  const icones = path.join(RAIZ_DO_PROJETO, 'app', 'icons');
  const png = medidas(fs.readFileSync(path.join(icones, 'icon.png')));
  assert.equal(png.formato, 'png');
  assert.equal(png.largura, png.altura);
  assert.ok(png.largura >= 256);
  const icns = fs.readFileSync(path.join(icones, 'icon.icns'));
  assert.equal(icns.subarray(0, 4).toString('latin1'), 'icns');
  assert.equal(icns.readUInt32BE(4), icns.length);
  // As entradas em PNG das resoluções grandes (256, 512 e 1024).
  const tipos = [];
  for (let i = 8; i < icns.length; i += icns.readUInt32BE(i + 4)) tipos.push(icns.subarray(i, i + 4).toString('latin1'));
  for (const t of ['ic08', 'ic09', 'ic10']) assert.ok(tipos.includes(t), `icon.icns sem ${t}: ${tipos}`);
});
