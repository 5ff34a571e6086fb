'use strict';
// A tela de entrada: conferências do formulário antes de enviar, entrar e
// criar conta com os valores como digitados, a frase do erro, o e-mail que
// passa de uma aba à outra e as fotos que passam sozinhas.

const test = require('node:test');
const assert = require('node:assert/strict');
const { abrir, ate, texto, textos } = require('./util');
const { falha, adiado } = require('../apoio/hub');
const dados = require('../apoio/dados');

async function abrirEntrada(t, respostas = {}) {
  const s = await abrir(t, { respostas: { sessao: null, ...respostas } });
  await ate(s, () => document.querySelector('form[data-form="entrar"]'));
  return s;
}

async function preencher(s, campos) {
  for (const [nome, valor] of Object.entries(campos)) {
    if (nome === 'termos') {
      if (valor) await s.page.check('input[name="termos"]');
    } else {
      await s.page.fill(`input[name="${nome}"]`, valor);
    }
  }
}

test('conferências do formulário antes de enviar', async (t) => {
  const completo = { nome: 'Ana Lima', email: 'ana@exemplo.com', whatsapp: '11 90000-0000', cpf: '123.456.789-09', senha: '12345678', termos: true };
  const casos = [
    // modo, campos, mensagem
    ['entrar', { email: '', senha: 'x' }, 'Digite o e-mail e a senha.'],
    ['entrar', { email: '   ', senha: 'segredo' }, 'Digite o e-mail e a senha.'],
    ['entrar', { email: 'ana@exemplo.com', senha: '' }, 'Digite o e-mail e a senha.'],
    ['criar', { ...completo, whatsapp: '  ' }, 'Preencha todos os campos.'],
    ['criar', { ...completo, nome: '' }, 'Preencha todos os campos.'],
    ['criar', { ...completo, senha: '1234567' }, 'A senha precisa de pelo menos 8 caracteres.'],
    ['criar', { ...completo, termos: false }, 'Para criar a conta, aceite os termos de uso e a política de privacidade.'],
  ];
  const s = await abrirEntrada(t);
  for (const [modo, campos, mensagem] of casos) {
    await s.page.evaluate((m) => ir('entrar', { modo: m }), modo);
    await preencher(s, campos);
    await s.page.click('button[type="submit"]');
    assert.equal(await texto(s, '#erro-form'), mensagem, JSON.stringify(campos));
  }
  assert.equal(s.hub.chamadasDe('entrar').length + s.hub.chamadasDe('criar_conta').length, 0, 'nada foi enviado');
});

test('entrar manda os valores como digitados e abre a loja', async (t) => {
  const entrar = adiado();
  const s = await abrirEntrada(t, { entrar });
  // O campo de e-mail do navegador já tira espaços das pontas; a senha não.
  await preencher(s, { email: 'Ana@Exemplo.com', senha: ' minha senha ' });
  await s.page.press('input[name="senha"]', 'Enter');
  await entrar.esperarChamada();
  assert.deepEqual(s.hub.chamadasDe('entrar'), [{ email: 'Ana@Exemplo.com', senha: ' minha senha ' }]);
  assert.ok(await s.page.$('button[type="submit"].ocupado[disabled]'), 'o botão fica ocupado');
  entrar.resolver(dados.usuario());
  await ate(s, () => document.querySelector('.vitrine .produto'));
  await s.hub.esperarChamada('biblioteca');
  assert.deepEqual(s.hub.chamadasDe('configuracoes').length, 2, 'os contatos são recarregados');
  assert.equal(await texto(s, '.pessoa .quem strong'), dados.USUARIO.nome);
  assert.equal(await texto(s, '.pessoa .avatar'), 'MT');
});

test('criar conta manda os cinco campos; a recusa vira frase no formulário', async (t) => {
  const s = await abrirEntrada(t, { criar_conta: falha('este e-mail já tem conta') });
  await s.page.click('[data-acao="modo"][data-modo="criar"]');
  await preencher(s, { nome: 'Ana Lima', email: 'ana@exemplo.com', whatsapp: '11 90000-0000', cpf: '123.456.789-09', senha: '12345678', termos: true });
  await s.page.click('button[type="submit"]');
  await ate(s, () => document.querySelector('#erro-form').textContent);
  assert.deepEqual(s.hub.chamadasDe('criar_conta'), [{ nome: 'Ana Lima', email: 'ana@exemplo.com', whatsapp: '11 90000-0000', cpf: '123.456.789-09', senha: '12345678' }]);
  assert.equal(await texto(s, '#erro-form'), 'Este e-mail já tem conta.');
  assert.equal(await s.page.inputValue('input[name="nome"]'), 'Ana Lima', 'os valores ficam');
  assert.equal(await s.page.isDisabled('button[type="submit"]'), false);
});

test('a troca de aba guarda o e-mail e a foto continua de onde estava', async (t) => {
  const s = await abrirEntrada(t);
  assert.deepEqual(await textos(s, '.abas [role="tab"][aria-selected="true"]'), ['Entrar']);
  await s.page.fill('input[name="email"]', 'ana@exemplo.com');
  await s.avancar(3000);
  await s.page.click('[data-acao="modo"][data-modo="criar"]');
  await ate(s, () => document.querySelector('form[data-form="criar"]'));
  assert.equal(await s.page.inputValue('input[name="email"]'), 'ana@exemplo.com');
  assert.deepEqual(await textos(s, '.abas [role="tab"][aria-selected="true"]'), ['Criar conta']);
  assert.equal(await texto(s, '.lado h2'), 'Criar sua conta');
  assert.match(await s.page.$eval('.pontos .ativo', (el) => el.style.animationDelay), /^-30[0-9]{2}ms$/, 'o ponto retoma uns 3 s adiante');
  // Os termos apontam para os endereços das configurações.
  assert.deepEqual(await s.page.$$eval('.caixa a', (as) => as.map((a) => [a.textContent, a.dataset.url])), [
    ['termos de uso', dados.CONFIGURACOES.termos],
    ['política de privacidade', dados.CONFIGURACOES.privacidade],
  ]);
  await s.page.click('.caixa a');
  await s.hub.esperarChamada('abrir_link');
  assert.deepEqual(s.hub.chamadasDe('abrir_link'), [{ url: dados.CONFIGURACOES.termos }]);
  assert.equal(await s.page.isChecked('input[name="termos"]'), false, 'o link não marca a caixa');
});

test('as fotos da entrada passam a cada 7 segundos, em ordem', async (t) => {
  const s = await abrirEntrada(t);
  const atual = () => s.page.evaluate(() => [
    [...document.querySelectorAll('.palco .slide')].findIndex((el) => el.classList.contains('ativa')),
    [...document.querySelectorAll('.palco .pontos span')].findIndex((el) => el.classList.contains('ativo')),
  ]);
  assert.deepEqual(await s.page.$$eval('.palco .slide', (is) => is.map((i) => i.getAttribute('src'))), [
    'img/entrada/01-palco-cantora.jpg',
    'img/entrada/02-estudio-produtor.jpg',
    'img/entrada/03-palco-tecladista.jpg',
    'img/entrada/04-estudio-em-casa.jpg',
  ]);
  assert.deepEqual(await atual(), [0, 0]);
  await s.avancar(7000);
  assert.deepEqual(await atual(), [1, 1]);
  await s.avancar(7000 * 3);
  assert.deepEqual(await atual(), [0, 0], 'volta à primeira');
  // O estilo enche o ponto no mesmo tempo que o script troca a foto.
  assert.equal(await s.page.$eval('.palco', (el) => getComputedStyle(el).getPropertyValue('--foto-ms').trim()), '7000ms');
});

test('na janela mínima o formulário rola e o logo não é cortado', async (t) => {
  const s = await abrirEntrada(t);
  await s.page.setViewportSize({ width: 1100, height: 720 });
  await s.page.click('[data-acao="modo"][data-modo="criar"]');
  await ate(s, () => document.querySelector('form[data-form="criar"]'));
  const medidas = await s.page.evaluate(() => {
    const lado = document.querySelector('.lado');
    const logo = document.querySelector('.lado .logo').getBoundingClientRect();
    return { rola: lado.scrollHeight > lado.clientHeight, topoLogo: logo.top - lado.getBoundingClientRect().top, larguraPalco: document.querySelector('.palco').getBoundingClientRect().width };
  });
  assert.equal(medidas.rola, true);
  assert.ok(medidas.topoLogo >= 0, `o logo começa dentro do lado (${medidas.topoLogo})`);
  assert.ok(medidas.larguraPalco >= 520, 'o palco mantém a base');
  await s.page.setViewportSize({ width: 1440, height: 900 });
});
