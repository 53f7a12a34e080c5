// The console's file server: loopback only, files under its root only.
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { startStaticServer } from '../static-server.mjs';

// A root inside a folder that holds a secret, with ways out planted in it.
const sandbox = mkdtempSync(path.join(os.tmpdir(), 'tando-static-'));
const root = path.join(sandbox, 'web');
let server;
let port;

before(async () => {
    mkdirSync(path.join(root, 'sub'), { recursive: true });
    writeFileSync(path.join(root, 'index.html'), '<p>index</p>');
    writeFileSync(path.join(root, 'console.js'), 'export {};');
    writeFileSync(path.join(root, 'sub', 'page.css'), 'p {}');
    writeFileSync(path.join(root, '.env'), 'hidden');
    writeFileSync(path.join(sandbox, 'secret.txt'), 'SECRET');
    symlinkSync(path.join(sandbox, 'secret.txt'), path.join(root, 'linked.txt'));
    symlinkSync(sandbox, path.join(root, 'outside'));
    server = await startStaticServer({ root, port: 0 });
    port = server.address().port;
});

after(() => {
    server?.close();
    rmSync(sandbox, { recursive: true, force: true });
});

// Sends the request text as it stands, so that no client tidies the path on the way.
function rawRequest(text) {
    return new Promise((resolve, reject) => {
        const socket = connect(port, '127.0.0.1', () => socket.write(text));
        let answer = '';
        socket.setEncoding('latin1').on('data', (chunk) => (answer += chunk));
        socket.on('end', () => {
            const [head, body = ''] = answer.split('\r\n\r\n');
            const [statusLine, ...headerLines] = head.split('\r\n');
            const headers = Object.fromEntries(
                headerLines.map((line) => [line.slice(0, line.indexOf(':')).toLowerCase(), line.slice(line.indexOf(':') + 1).trim()]),
            );
            resolve({ status: Number(statusLine.split(' ')[1]), headers, body });
        });
        socket.on('error', reject);
    });
}

const get = (target, method = 'GET') =>
    rawRequest(`${method} ${target} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n`);

test('listens on the loopback address only', () => {
    assert.equal(server.address().address, '127.0.0.1');
});

const served = [
    { target: '/', body: '<p>index</p>', type: 'text/html; charset=utf-8' },
    { target: '/index.html?reload=1', body: '<p>index</p>', type: 'text/html; charset=utf-8' },
    { target: '/console.js', body: 'export {};', type: 'text/javascript; charset=utf-8' },
    { target: '/sub/page.css', body: 'p {}', type: 'text/css; charset=utf-8' },
    { target: '/sub%2Fpage.css', body: 'p {}', type: 'text/css; charset=utf-8' },
];

test('serves the files under its root with their types', async () => {
    for (const { target, body, type } of served) {
        const answer = await get(target);
        assert.equal(answer.status, 200, target);
        assert.equal(answer.body, body, target);
        assert.equal(answer.headers['content-type'], type, target);
        assert.equal(answer.headers['x-content-type-options'], 'nosniff', target);
        assert.match(answer.headers['content-security-policy'], /connect-src 'self' http:\/\/127\.0\.0\.1:47831;/, target);
    }
});

const refused = [
    '/../secret.txt',
    '/sub/../../secret.txt',
    '/%2e%2e/secret.txt',
    '/%2E%2E%2Fsecret.txt',
    '/sub/..%2f..%2fsecret.txt',
    '/..%5csecret.txt',
    '/sub%5c..%5c..%5csecret.txt',
    '/index.html%00.js',
    '/%',
    '/linked.txt',
    '/outside/secret.txt',
    '/.env',
    '/sub',
    '/sub/',
    '/missing.html',
    'secret.txt',
    'http://127.0.0.1/../secret.txt',
];

test('refuses every path that leaves the root, hides, or names no file', async () => {
    for (const target of refused) {
        const answer = await get(target);
        // Node's parser itself turns some of them away with 400.
        assert.ok([400, 404].includes(answer.status), `${target}: ${answer.status}`);
        assert.doesNotMatch(answer.body, /SECRET|hidden/, target);
    }
});

test('answers only reads', async () => {
    for (const method of ['POST', 'PUT', 'DELETE', 'OPTIONS']) {
        const answer = await get('/index.html', method);
        assert.equal(answer.status, 405, method);
        assert.equal(answer.headers.allow, 'GET, HEAD', method);
    }
    const head = await get('/index.html', 'HEAD');
    assert.equal(head.status, 200);
    assert.equal(head.body, '');
    assert.equal(head.headers['content-length'], String('<p>index</p>'.length));
});
