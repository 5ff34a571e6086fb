'use strict';
// A biblioteca, o gerenciamento de um produto e os downloads: selos, botões,
// o que está neste computador, instalar com os eventos "download",
// desinstalar, abrir e mostrar arquivos.

const test = require('node:test');
const assert = require('node:assert/strict');
const { abrir, ate, ir, texto, textos, avisos, plano } = require('./util');
const { falha, adiado } = require('../apoio/hub');
const dados = require('../apoio/dados');

async function lerEntradas(s) {
  return s.page.evaluate(() => {
    const t = (el) => el.textContent.replace(/\s+/g, ' ').trim();
    return [...document.querySelectorAll('.licenca, .linha-pedido')].map((c) => ({
      nome: t(c.querySelector('h2, strong')),
      selos: [...c.querySelectorAll('.selo')].map((el) => `${el.className.replace('selo ', '')}:${t(el)}`),
      botoes: [...c.querySelectorAll('.botoes .botao, .aviso-base .botao, .linha-pedido > .botao')].map((b) => t(b) + (b.disabled ? ' (desativado)' : '') + (b.classList.contains('vidro') ? '' : ' *')),
      aqui: c.querySelector('.aqui') ? t(c.querySelector('.aqui')) : null,
      grupo: c.dataset.grupo,
    }));
  });
}

test('selos, botões e "neste computador" de cada entrada', async (t) => {
  const s = await abrir(t);
  await ir(s, 'biblioteca');
  assert.deepEqual(plano(await lerEntradas(s)), [
    { nome: 'Tornavex Vitrine', selos: ['ambar:Versão 2.3.1 disponível'], botoes: ['Atualizar para 2.3.1 1,2 GB *', 'Abrir'], aqui: 'Neste computador: App, VST3, CLAP e AU', grupo: '' },
    { nome: 'Reverb Catedral', selos: ['vermelho:Faltam arquivos'], botoes: ['Reparar *'], aqui: 'Neste computador: VST3 e CLAP', grupo: '' },
    { nome: 'Eco de Fita', selos: [], botoes: ['Instalar 4,2 MB *', 'Gerenciar assinatura'], aqui: null, grupo: '' },
    { nome: 'Cordas de Câmara', selos: ['ambar:Compra reservada', 'cinza:Aguardando lançamento'], botoes: ['Ver produto'], aqui: null, grupo: 'aguardando' },
    { nome: 'Órgão Clássico Essencial', selos: ['ambar:Requer Órgão Clássico'], botoes: ['Ver Órgão Clássico'], aqui: null, grupo: '' },
    { nome: 'Órgão Clássico', selos: ['ambar:Aguardando pagamento'], botoes: ['Ver o pedido'], aqui: null, grupo: 'aguardando' },
  ]);
  assert.deepEqual(await textos(s, '.abas button'), ['Tudo · 6', 'Aguardando · 2']);
  assert.equal(
    await texto(s, '.licenca:first-child .item-info > .cinza'),
    'Instrumento · CLAP, VST3, Audio Unit e App · versão 2.3.1',
  );
  // Só as entradas usáveis vão para `instalados`, com a oferta como veio.
  const itens = s.hub.chamadasDe('instalados').at(-1).itens;
  assert.deepEqual(itens.map((i) => i.produto), ['tornavex-vitrine', 'reverb-catedral', 'eco-de-fita']);
  const oferta = dados.licenca('tornavex-vitrine').pacote;
  assert.deepEqual(itens[0].pacote, { versao: oferta.versao, manifesto: oferta.manifesto, assinatura: oferta.assinatura });
});

test('instalado, aberto agora, sem pacote, e `instalados` que falha', async (t) => {
  const semPacote = dados.licenca('tornavex-vitrine');
  delete semPacote.pacote;
  const casos = [
    ['aberto agora', dados.licenca('orgao-classico'), { 'orgao-classico': { ...dados.instalado('orgao-classico', { versao: '1.8.0', abrir: true, aberto: true }), componentes: [{ id: 'clap', nome: 'Plugin CLAP', presente: true }, { id: 'vst3', nome: 'Plugin VST3', presente: true }, { id: 'app', nome: 'App', presente: true }, { id: 'au', nome: 'Plugin AU', presente: false }] } },
      { selos: ['verde:Instalado · 1.8.0'], botoes: ['Aberto (desativado) *'], aqui: 'Neste computador: CLAP, VST3 e App · aberto agora' }],
    ['sem pacote', semPacote, { 'tornavex-vitrine': dados.naoInstalado('tornavex-vitrine') }, { selos: [], botoes: [], aqui: null }],
    ['instalados falhou', dados.licenca('tornavex-vitrine'), falha('pasta do usuário ausente'), { selos: [], botoes: ['Instalar 1,2 GB *'], aqui: null }],
  ];
  const s = await abrir(t);
  for (const [nome, licenca, instalados, esperado] of casos) {
    s.hub.responder('biblioteca', { licencas: [licenca], pedidos: [] });
    s.hub.responder('instalados', instalados);
    await ir(s, 'biblioteca');
    const [lido] = await lerEntradas(s);
    assert.deepEqual(plano({ selos: lido.selos, botoes: lido.botoes, aqui: lido.aqui }), esperado, nome);
  }
});

test('contagem das abas: pedido de produto que já é seu não aparece', async (t) => {
  const s = await abrir(t, {
    respostas: {
      biblioteca: {
        licencas: [dados.licenca('reverb-catedral')],
        pedidos: [dados.pedido({ produto: 'eco-de-fita', nome: 'Eco de Fita' }), dados.pedido({ id: '00000000-0000-4000-8000-000000000002', produto: 'reverb-catedral', nome: 'Reverb Catedral' })],
      },
    },
  });
  await ir(s, 'biblioteca');
  assert.deepEqual(await textos(s, '.abas button'), ['Tudo · 2', 'Aguardando · 1']);
  assert.deepEqual(await textos(s, '.linha-pedido strong'), ['Eco de Fita']);

  s.hub.responder('biblioteca', dados.bibliotecaVazia());
  await ir(s, 'biblioteca');
  assert.equal(await texto(s, '.conteudo > .vazio'), 'Você ainda não tem produtos. Suas compras e reservas de pré-venda aparecem aqui.');
  assert.equal(await texto(s, '.explorar'), 'Explorar a loja');
});

test('instalar: progresso pelos eventos, um só pedido, aviso e novo estado', async (t) => {
  const instalar = adiado();
  const s = await abrir(t, { respostas: { instalar } });
  await ir(s, 'biblioteca');
  const bloco = () => s.page.evaluate(() => {
    const b = document.getElementById('prog-eco-de-fita');
    if (!b) return null;
    return [b.querySelector('[data-rotulo]').textContent, b.querySelector('[data-pct]').textContent, b.querySelector('[data-largura]').style.width];
  });

  await s.page.dblclick('[data-acao="instalar"][data-produto="eco-de-fita"]');
  await instalar.esperarChamada();
  await ate(s, () => document.getElementById('prog-eco-de-fita'));
  assert.deepEqual(s.hub.chamadasDe('instalar'), [{ produto: 'eco-de-fita' }], 'dois cliques, uma instalação');
  assert.deepEqual(await bloco(), ['Baixando a versão 3.0.2', '0%', '0%']);
  assert.equal(await texto(s, '.lateral .status'), 'Baixando…');
  assert.equal(await s.page.$('[data-acao="instalar"][data-produto="eco-de-fita"]'), null, 'sem botão durante a operação');

  const casos = [
    // evento, bloco esperado
    [{ produto: 'eco-de-fita', feitos: 2202010, total: 4404019, fase: 'baixando' }, ['Baixando a versão 3.0.2', '50%', '50%']],
    [{ produto: 'outro-produto', feitos: 1, total: 2, fase: 'baixando' }, ['Baixando a versão 3.0.2', '50%', '50%']],
    [{ produto: 'eco-de-fita', feitos: 5000000, total: 4404019, fase: 'baixando' }, ['Baixando a versão 3.0.2', '100%', '100%']],
    [{ produto: 'eco-de-fita', feitos: 4404019, total: 4404019, fase: 'instalando' }, ['Instalando…', '', '100%']],
    [{ produto: 'eco-de-fita', pronto: true }, ['Instalando…', '', '100%']],
  ];
  for (const [evento, esperado] of casos) {
    await s.hub.emitir('download', evento);
    assert.deepEqual(await bloco(), esperado, JSON.stringify(evento));
  }
  assert.equal(await texto(s, '.lateral .status'), 'Instalando…');

  // A vigia redesenha no meio: o bloco volta do estado guardado.
  await s.page.evaluate(() => repintar(true));
  await ate(s, () => document.getElementById('prog-eco-de-fita'));
  assert.deepEqual(await bloco(), ['Instalando…', '', '100%']);

  // Depois da instalação a biblioteca pergunta `instalados` de novo.
  s.hub.responder('instalados', (args) => ({ ...dados.instalados(args), 'eco-de-fita': dados.instalado('eco-de-fita', { versao: '3.0.2' }) }));
  instalar.resolver(dados.instalado('eco-de-fita', { versao: '3.0.2' }));
  await ate(s, () => !document.getElementById('prog-eco-de-fita') && document.querySelectorAll('#avisos .aviso').length);
  assert.deepEqual(await avisos(s), ['Eco de Fita 3.0.2 instalado. Já dá para abrir.']);
  await ate(s, () => document.querySelector('.licenca[data-busca^="Eco de Fita"] .selo.verde'));
  assert.equal(await texto(s, '.licenca[data-busca^="Eco de Fita"] .selo'), 'Instalado · 3.0.2');
});

test('instalar sem tamanho conhecido mostra os bytes; atualização avisa o DAW', async (t) => {
  const instalar = adiado();
  const biblioteca = dados.biblioteca();
  delete biblioteca.licencas[0].pacote.tamanho;
  const s = await abrir(t, { respostas: { instalar, biblioteca } });
  await ir(s, 'biblioteca');
  await s.page.click('[data-acao="instalar"][data-produto="tornavex-vitrine"]');
  await instalar.esperarChamada();
  await ate(s, () => document.getElementById('prog-tornavex-vitrine'));
  const pct = () => s.page.$eval('#prog-tornavex-vitrine [data-pct]', (el) => el.textContent);
  const largura = () => s.page.$eval('#prog-tornavex-vitrine [data-largura]', (el) => el.style.width);
  assert.equal(await pct(), '');
  await s.hub.emitir('download', { produto: 'tornavex-vitrine', feitos: 3145728, fase: 'baixando' });
  assert.equal(await pct(), '3 MB');
  assert.equal(await largura(), '0%');
  instalar.resolver(dados.instalado('tornavex-vitrine', { versao: '2.3.1', abrir: true }));
  await ate(s, () => document.querySelectorAll('#avisos .aviso').length);
  assert.deepEqual(await avisos(s), ['Tornavex Vitrine 2.3.1 instalado. Se o DAW estava aberto, peça para ele procurar plugins de novo.']);
});

test('instalação que falha devolve o botão; sessão perdida vai à entrada', async (t) => {
  const casos = [
    ['erro', 'a conexão caiu durante o download', 'biblioteca', ['A conexão caiu durante o download.']],
    ['app aberto', 'Feche o Tornavex Vitrine antes de atualizar.', 'biblioteca', ['Feche o Tornavex Vitrine antes de atualizar.']],
    ['sessão', 'entre na sua conta', 'entrar', ['Entre de novo na sua conta.']],
  ];
  for (const [nome, mensagem, tela, esperados] of casos) {
    await t.test(nome, async (t2) => {
      const s = await abrir(t2, { respostas: { instalar: falha(mensagem) } });
      await ir(s, 'biblioteca');
      await s.page.click('[data-acao="instalar"][data-produto="eco-de-fita"]');
      await ate(s, () => document.querySelectorAll('#avisos .aviso').length);
      await ate(s, (t3) => E.tela === t3 && !document.querySelector('#app .carregando'), tela);
      assert.deepEqual(await avisos(s), esperados);
      assert.deepEqual(await s.page.evaluate(() => E.baixando), {});
      if (tela === 'biblioteca') {
        await ate(s, () => document.querySelector('[data-acao="instalar"][data-produto="eco-de-fita"]'));
        assert.equal(await s.page.$('#prog-eco-de-fita'), null);
        assert.equal(await s.page.getAttribute('#avisos .aviso', 'class'), 'aviso erro');
      }
    });
  }
});

test('gerenciar: visão geral, versões, desinstalar e o que não se pode usar', async (t) => {
  const desinstalar = adiado();
  const s = await abrir(t, { respostas: { desinstalar } });
  await ir(s, 'computadores', { id: 'reverb-catedral' });
  assert.deepEqual(await textos(s, '.grade-valores dd'), ['1.4.0 · 12/09/2026', 'versão 1.4.0, faltam arquivos']);
  assert.deepEqual(await textos(s, '.gerencia .botoes .botao'), ['Reparar', 'Mostrar os arquivos', 'Desinstalar']);
  assert.equal(await texto(s, '.gerencia-topo .botao'), 'Reparar', 'o primeiro botão no cabeçalho');

  const bibliotecas = s.hub.chamadasDe('biblioteca').length;
  await s.page.click('[data-aba="versoes"]');
  await ate(s, () => document.querySelector('.versao-linha'));
  assert.equal(s.hub.chamadasDe('biblioteca').length, bibliotecas, 'trocar de aba usa o que já veio');
  assert.deepEqual(await textos(s, '.versao-linha > span:not(.espaco)'), ['1.4.0', 'Mac · Apple Silicon', '38 MB', '12/09/2026', 'Atual']);
  assert.equal(await texto(s, '.abas .ativa'), 'Versões');

  await ir(s, 'computadores', { id: 'tornavex-vitrine', aba: 'versoes' });
  assert.deepEqual(await textos(s, '.gerencia .cartao .rotulo'), ['O que mudou']);
  assert.equal(await s.page.$eval('.gerencia .quebra', (el) => getComputedStyle(el).whiteSpace), 'pre-line');

  await ir(s, 'computadores', { id: 'tornavex-vitrine' });
  await s.page.click('[data-acao="desinstalar_produto"]');
  await s.page.click('[data-acao="desinstalar_produto"]');
  await desinstalar.esperarChamada();
  await ate(s, () => document.getElementById('prog-tornavex-vitrine'));
  assert.equal(await texto(s, '#prog-tornavex-vitrine'), 'Desinstalando…');
  assert.equal(await texto(s, '.lateral .status'), 'Instalando…');
  desinstalar.resolver(dados.naoInstalado('tornavex-vitrine', '2.3.1'));
  await ate(s, () => !document.getElementById('prog-tornavex-vitrine') && document.querySelectorAll('#avisos .aviso').length);
  assert.deepEqual(await avisos(s), ['Tornavex Vitrine desinstalado.']);

  const indisponiveis = [
    ['cordas-de-camara', 'Compra reservadaAguardando lançamentoPagamento confirmado · Aguardando lançamento'],
    ['orgao-classico-essencial', 'Este produto precisa de Órgão Clássico, já lançado, na sua biblioteca.Ver Órgão Clássico'],
  ];
  for (const [id, comeco] of indisponiveis) {
    await ir(s, 'computadores', { id });
    const lido = await texto(s, '.estreito .cartao');
    assert.ok(lido.startsWith(comeco), `${id}: ${lido}`);
    assert.equal(await s.page.$('[data-acao="instalar"], [data-acao="desinstalar_produto"]'), null, id);
  }
  await ir(s, 'computadores', { id: 'nao-existe' });
  assert.equal(await texto(s, '.conteudo > .vazio'), 'Este produto não está na sua biblioteca.');
});

test('abrir e mostrar arquivos, com as falhas em aviso', async (t) => {
  const s = await abrir(t, { respostas: { mostrar_arquivos: falha('não há arquivos instalados') } });
  await ir(s, 'computadores', { id: 'tornavex-vitrine' });
  await s.page.click('[data-acao="abrir_app"]');
  await s.hub.esperarChamada('abrir_app');
  assert.deepEqual(s.hub.chamadasDe('abrir_app'), [{ produto: 'tornavex-vitrine' }]);
  await s.page.click('[data-acao="mostrar_arquivos"]');
  await ate(s, () => document.querySelectorAll('#avisos .aviso').length);
  assert.deepEqual(await avisos(s), ['Não há arquivos instalados.']);
  await s.avancar(8000);
  assert.deepEqual(await avisos(s), [], 'o aviso de erro dura 8 s');
});

test('downloads na ordem em que começaram, também com um id só de dígitos', async (t) => {
  const instalar = adiado();
  const biblioteca = dados.biblioteca();
  biblioteca.licencas.push(dados.licenca('reverb-catedral', { produto: '1984', nome: 'Sala 1984' }));
  const s = await abrir(t, { respostas: { instalar, biblioteca } });
  await ir(s, 'biblioteca');
  await s.page.click('[data-acao="instalar"][data-produto="eco-de-fita"]');
  await instalar.esperarChamada(1);
  await s.page.click('[data-acao="instalar"][data-produto="1984"]');
  await instalar.esperarChamada(2);
  await ir(s, 'downloads');
  assert.deepEqual(await textos(s, '.download [data-rotulo]'), ['Eco de Fita · baixando', 'Sala 1984 · baixando']);
  instalar.resolver(dados.instalado('eco-de-fita', { versao: '3.0.2' }), 0);
  instalar.resolver(dados.instalado('1984', { versao: '1.4.0' }), 1);
  await ate(s, () => document.querySelector('.conteudo > .vazio'));
});

test('downloads: operações em andamento, nomes e a falta da biblioteca', async (t) => {
  const instalar = adiado();
  const s = await abrir(t, { respostas: { instalar } });
  await ir(s, 'downloads');
  assert.match(await texto(s, '.conteudo > .vazio'), /^Instalar, atualizar e desinstalar ficam na Minha biblioteca;/);

  await ir(s, 'biblioteca');
  await s.page.click('[data-acao="instalar"][data-produto="eco-de-fita"]');
  await instalar.esperarChamada();
  s.hub.responder('biblioteca', falha('sem conexão com o servidor; confira a internet'));
  await s.page.evaluate(() => { E.cache = {}; });
  await ir(s, 'downloads');
  assert.equal(await texto(s, '#prog-eco-de-fita [data-rotulo]'), 'eco-de-fita · baixando', 'sem biblioteca, o id');
  s.hub.responder('biblioteca', dados.biblioteca());
  await ir(s, 'downloads');
  assert.equal(await texto(s, '#prog-eco-de-fita [data-rotulo]'), 'Eco de Fita · baixando');
  await s.hub.emitir('download', { produto: 'eco-de-fita', feitos: 4404019, total: 4404019, fase: 'instalando' });
  assert.equal(await texto(s, '#prog-eco-de-fita [data-rotulo]'), 'Instalando…');
  instalar.resolver(dados.instalado('eco-de-fita', { versao: '3.0.2' }));
  await ate(s, () => document.querySelector('.conteudo > .vazio'));
});
