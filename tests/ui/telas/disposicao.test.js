'use strict';
// A disposição da página medida pelas caixas dos elementos, no tamanho de
// abertura da janela (1440 x 900) e no mínimo (1100 x 720): o pé dos cartões
// da loja, o carrossel que não põe nada por cima do texto, e o botão do
// formulário que continua à vista depois de um erro. As capturas de cada caso
// ficam em build/ui-capturas/ com o tamanho no nome.

const test = require('node:test');
const assert = require('node:assert/strict');
const { abrir, ate } = require('./util');

const TAMANHOS = [
  [1440, 900],
  [1100, 720],
];

const nomeDaCaptura = (nome, [largura, altura]) => `disposicao-${nome}-${largura}x${altura}`;

async function abrirEm(t, tamanho, opcoes) {
  const s = await abrir(t, opcoes);
  await s.page.setViewportSize({ width: tamanho[0], height: tamanho[1] });
  return s;
}

// Duas caixas (DOMRect) que se sobrepõem em área.
const cruzam = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

for (const tamanho of TAMANHOS) {
  const rotulo = `${tamanho[0]} x ${tamanho[1]}`;

  // Uma página da loja por tamanho, medida de três modos.
  test(`loja a ${rotulo}`, async (t) => {
    const s = await abrirEm(t, tamanho);
    await ate(s, () => document.querySelector('#app .vitrine .produto') && document.querySelectorAll('#app .hero .hero-slide').length === 2);
    await t.test('o pé de cada cartão fica no fundo do cartão, também ao lado de um mais alto', async () => {
      const cartoes = await s.page.$$eval('#app .vitrine .produto', (es) =>
        es.map((el) => {
          const pes = el.querySelectorAll('.produto-pe');
          return {
            id: el.dataset.id,
            cartao: el.getBoundingClientRect().toJSON(),
            pe: pes[pes.length - 1].getBoundingClientRect().toJSON(),
            borda: parseFloat(getComputedStyle(el).borderBottomWidth),
          };
        }),
      );
      await s.page.$eval('.produto[data-id="cordas-de-camara"]', (el) => el.scrollIntoView({ block: 'center' }));
      await s.capturar(nomeDaCaptura('cartoes', tamanho), { tamanho });
      // Há uma fileira com um cartão mais alto (o da pré-venda): sem ela o teste
      // não prova nada.
      const alturas = new Map();
      for (const c of cartoes) alturas.set(c.cartao.top, [...(alturas.get(c.cartao.top) || []), c]);
      assert.ok(
        [...alturas.values()].some((fila) => fila.some((c) => c.id === 'cordas-de-camara') && fila.length > 1),
        'a pré-venda divide a fileira com outros cartões',
      );
      for (const c of cartoes) {
        assert.ok(Math.abs(c.cartao.bottom - c.borda - c.pe.bottom) <= 1, `${c.id}: pé até ${c.pe.bottom}, cartão até ${c.cartao.bottom}`);
      }
    });

    await t.test('as figuras pequenas do carrossel ficam fora da coluna do texto', async () => {
      // Cada slide, ativo ou não, tem sua disposição medida. A coluna do texto é
      // a caixa de conteúdo de .hero-texto: o que o texto pode ocupar, seja qual
      // for a fonte.
      const slides = await s.page.$$eval('#app .hero .hero-slide', (es) =>
        es.map((el) => {
          const texto = el.querySelector('.hero-texto');
          const r = texto.getBoundingClientRect();
          const cs = getComputedStyle(texto);
          return {
            nome: el.querySelector('h1').textContent,
            coluna: {
              left: r.left + parseFloat(cs.paddingLeft),
              right: r.right - parseFloat(cs.paddingRight),
              top: r.top + parseFloat(cs.paddingTop),
              bottom: r.bottom - parseFloat(cs.paddingBottom),
            },
            figuras: [...el.querySelectorAll('.hero-telas figure')].map((f) => f.getBoundingClientRect().toJSON()),
            hero: el.closest('.hero').getBoundingClientRect().toJSON(),
          };
        }),
      );
      await s.page.$eval('#app .conteudo', (el) => {
        el.scrollTop = 0;
      });
      for (const i of [0, 1]) {
        await s.page.evaluate((k) => mostrarDestaque(k), i);
        await s.avancar(1000);
        await s.capturar(nomeDaCaptura(`carrossel-${i + 1}`, tamanho), { tamanho });
      }
      assert.ok(slides.some((sl) => sl.figuras.length === 3), 'o destaque com três figuras pequenas');
      for (const slide of slides) {
        for (const figura of slide.figuras) {
          assert.ok(
            figura.left >= slide.hero.left && figura.right <= slide.hero.right && figura.bottom <= slide.hero.bottom,
            `${slide.nome}: figura fora do carrossel ${JSON.stringify([figura, slide.hero])}`,
          );
          assert.ok(!cruzam(figura, slide.coluna), `${slide.nome}: figura pequena sobre a coluna do texto ${JSON.stringify([figura, slide.coluna])}`);
        }
      }
    });

    // Uma capa do servidor pode ser clara em qualquer ponto: pintada de branco,
    // o véu ainda tem de escurecer, atrás de cada linha do texto, pelo menos
    // metade dela.
    await t.test('o véu escurece a capa do servidor atrás do texto', async () => {
      await s.page.evaluate(() => mostrarDestaque(1));
      await s.avancar(1000);
      const linhas = await s.page.evaluate(() => {
        const slide = document.querySelector('#app .hero .hero-slide.ativa');
        const foto = slide.querySelector('img.hero-foto');
        foto.src = 'data:image/svg+xml,' + encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="160" height="100"><rect width="160" height="100" fill="#fff"/></svg>');
        const hero = slide.closest('.hero').getBoundingClientRect();
        // As caixas do texto desenhado, linha a linha, relativas ao carrossel.
        const caixas = [];
        for (const el of slide.querySelectorAll('.hero-texto h1, .hero-texto .sub, .hero-texto .descricao')) {
          const r = document.createRange();
          r.selectNodeContents(el);
          for (const c of r.getClientRects()) {
            caixas.push({ o: el.className || el.tagName, x: c.left - hero.left, y: c.top - hero.top, l: c.width, a: c.height });
          }
        }
        slide.querySelector('.hero-texto').style.visibility = 'hidden';
        return { caixas, foto: foto.getAttribute('src').startsWith('data:') };
      });
      assert.ok(linhas.foto && linhas.caixas.length >= 3, JSON.stringify(linhas));
      await s.page.evaluate(() => document.querySelector('#app .hero .hero-slide.ativa img.hero-foto').decode());
      const png = await s.page.locator('#app .hero').screenshot({ animations: 'disabled' });
      // O Chromium lê a própria captura num canvas: o brilho máximo atrás de
      // cada linha, de um pixel em cada quatro.
      const brilhos = await s.page.evaluate(
        async ({ dados, caixas }) => {
          const img = new Image();
          img.src = `data:image/png;base64,${dados}`;
          await img.decode();
          const canvas = document.createElement('canvas');
          canvas.width = img.naturalWidth;
          canvas.height = img.naturalHeight;
          const ctx = canvas.getContext('2d');
          ctx.drawImage(img, 0, 0);
          return caixas.map((c) => {
            const px = ctx.getImageData(Math.round(c.x), Math.round(c.y), Math.max(1, Math.round(c.l)), Math.max(1, Math.round(c.a))).data;
            let max = 0;
            for (let i = 0; i < px.length; i += 16) max = Math.max(max, (px[i] + px[i + 1] + px[i + 2]) / 3);
            return { o: c.o, max: Math.round(max) };
          });
        },
        { dados: png.toString('base64'), caixas: linhas.caixas },
      );
      for (const b of brilhos) assert.ok(b.max <= 128, `capa clara atrás de ${b.o}: brilho ${b.max} de 255`);
    });
  });

  test(`criar conta a ${rotulo}: depois de um erro o botão de enviar continua à vista`, async (t) => {
    const s = await abrirEm(t, tamanho, { respostas: { sessao: null } });
    await s.page.click('[data-modo="criar"]');
    await s.page.waitForSelector('form[data-form="criar"]');
    // Como quem rolou até o fim do formulário para chegar ao botão.
    await s.page.$eval('.lado', (el) => {
      el.scrollTop = el.scrollHeight;
    });
    await s.page.click('form[data-form="criar"] button[type="submit"]');
    await ate(s, () => document.querySelector('#erro-form').textContent);
    const visto = await s.page.evaluate(() => {
      const caixa = (q) => document.querySelector(q).getBoundingClientRect().toJSON();
      return { lado: caixa('.lado'), erro: caixa('#erro-form'), botao: caixa('form[data-form="criar"] button[type="submit"]') };
    });
    await s.capturar(nomeDaCaptura('criar-conta-erro', tamanho), { tamanho });
    for (const parte of ['erro', 'botao']) {
      assert.ok(visto[parte].top >= visto.lado.top && visto[parte].bottom <= visto.lado.bottom, `${parte} fora da vista: ${JSON.stringify(visto)}`);
    }
  });
}
