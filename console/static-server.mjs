// Serves the console's static files on the loopback interface, and nothing outside its root:
// no listings, no hidden files, no way out through "..", encoded separators or symbolic links.
import { createServer } from 'node:http';
import { realpath, stat, readFile } from 'node:fs/promises';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const contentTypes = new Map([
    ['.html', 'text/html; charset=utf-8'],
    ['.css', 'text/css; charset=utf-8'],
    ['.js', 'text/javascript; charset=utf-8'],
    ['.mjs', 'text/javascript; charset=utf-8'],
    ['.svg', 'image/svg+xml'],
    ['.png', 'image/png'],
]);

// The page may talk to itself and to the bridge, and to nothing else.
const securityHeaders = {
    'Cache-Control': 'no-store',
    'X-Content-Type-Options': 'nosniff',
    'Referrer-Policy': 'no-referrer',
    'Content-Security-Policy':
        "default-src 'self'; connect-src 'self' http://127.0.0.1:47831; img-src 'self' data:; " +
        "frame-ancestors 'none'; base-uri 'none'; form-action 'none'",
};

// Maps a request target to the relative segments of a file under the root, or null when the
// target names something that must not be served.
export function targetSegments(target) {
    if (!target.startsWith('/')) return null;
    let decoded;
    try {
        decoded = decodeURIComponent(target.split(/[?#]/, 1)[0]);
    } catch {
        return null;
    }
    if (/[\\\0]/.test(decoded)) return null;
    const segments = decoded.split('/').filter((s) => s !== '');
    if (segments.some((s) => s.startsWith('.'))) return null;
    return segments.length === 0 ? ['index.html'] : segments;
}

async function resolveFile(realRoot, target) {
    const segments = targetSegments(target);
    if (!segments) return null;
    let file;
    try {
        file = await realpath(path.join(realRoot, ...segments));
    } catch {
        return null;
    }
    if (!file.startsWith(realRoot + path.sep)) return null;
    const info = await stat(file);
    return info.isFile() ? file : null;
}

function reply(res, status, headers, body) {
    res.writeHead(status, { ...securityHeaders, 'Content-Length': Buffer.byteLength(body), ...headers });
    res.end(res.req.method === 'HEAD' ? undefined : body);
}

// Starts serving `root` on 127.0.0.1:`port` (0 picks a free port); resolves to the listening
// server.
export async function startStaticServer({ root, port }) {
    const realRoot = await realpath(root);
    const server = createServer(async (req, res) => {
        if (req.method !== 'GET' && req.method !== 'HEAD') {
            reply(res, 405, { Allow: 'GET, HEAD', 'Content-Type': 'text/plain' }, 'method not allowed\n');
            return;
        }
        try {
            const file = await resolveFile(realRoot, req.url);
            if (!file) {
                reply(res, 404, { 'Content-Type': 'text/plain' }, 'not found\n');
                return;
            }
            const type = contentTypes.get(path.extname(file)) ?? 'application/octet-stream';
            reply(res, 200, { 'Content-Type': type }, await readFile(file));
        } catch {
            reply(res, 500, { 'Content-Type': 'text/plain' }, 'cannot read the file\n');
        }
    });
    await new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, '127.0.0.1', resolve);
    });
    return server;
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
    const [root, port] = process.argv.slice(2);
    if (!root || !/^\d+$/.test(port ?? '')) {
        console.error('usage: static-server.mjs ROOT PORT');
        process.exit(2);
    }
    try {
        await startStaticServer({ root, port: Number(port) });
        console.log(`Serving ${root} on http://127.0.0.1:${port}/`);
    } catch (error) {
        console.error(`static-server: cannot serve ${root} on 127.0.0.1:${port}: ${error.message}`);
        process.exit(1);
    }
}
