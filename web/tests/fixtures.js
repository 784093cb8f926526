// What the browser tests and the page's benchmark share: the tool and the test programs of a
// native build, made cartridges, PNG files read and written with node's zlib, and the page
// driven in headless Chromium.
'use strict';

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');

const repo = path.resolve(__dirname, '..', '..');
const tool = process.env.VORLANE_GBC || path.join(repo, 'build', 'vorlane_gbc');
const writeInputs = process.env.VORLANE_WRITE_INPUTS ||
    path.join(repo, 'build', 'tests', 'write_inputs');
const page = process.env.VORLANE_PAGE || path.join(repo, 'build-web', 'page', 'index.html');
const chromium = process.env.CHROMIUM || '/usr/bin/chromium';

function scratch(prefix) {
    return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// The tool's run: {status, stdout, stderr}.
function run(args) {
    try {
        const stdout = execFileSync(tool, args, { encoding: 'latin1', stdio: ['ignore', 'pipe', 'pipe'] });
        return { status: 0, stdout, stderr: '' };
    } catch (e) {
        return { status: e.status, stdout: e.stdout || '', stderr: e.stderr || '' };
    }
}

function mustRun(args) {
    const r = run(args);
    if (r.status !== 0) {
        throw new Error(`${tool} ${args.join(' ')}: status ${r.status}\n${r.stderr}`);
    }
    return r;
}

// A small deterministic generator (xorshift32), so that every run makes the same images.
function generator(seed) {
    let x = seed >>> 0 || 1;
    return () => {
        x ^= x << 13;
        x >>>= 0;
        x ^= x >>> 17;
        x ^= x << 5;
        x >>>= 0;
        return x;
    };
}

function randomBytes(size, seed) {
    const next = generator(seed);
    const out = new Uint8Array(size);
    for (let i = 0; i < size; ++i) {
        out[i] = next() & 0xff;
    }
    return out;
}

// The benchmark's inputs (tests/write_inputs): 61440 bytes of each kind.
let inputsCache = null;
function inputs() {
    if (!inputsCache) {
        const dir = scratch('vorlane-inputs-');
        execFileSync(writeInputs, [dir]);
        inputsCache = {};
        for (const name of fs.readdirSync(dir)) {
            inputsCache[name.replace(/\.bin$/, '')] = new Uint8Array(fs.readFileSync(path.join(dir, name)));
        }
    }
    return inputsCache;
}

// The exact block of `data`, made by the tool's `c`.
function compress(data, dir) {
    const input = path.join(dir, 'block-input.bin');
    const output = path.join(dir, 'block-output.lz');
    fs.writeFileSync(input, data);
    mustRun(['c', input, output]);
    return new Uint8Array(fs.readFileSync(output));
}

// A cartridge image of `size` bytes: random filler, a valid header with a right global checksum,
// and the blocks of `pieces` (uncompressed data) placed from 0x4000 on with filler between.
// Returns {image, offsets}.
function makeCartridge(size, pieces, seed) {
    const dir = scratch('vorlane-cart-');
    const image = randomBytes(size, seed);
    image.fill(0, 0x100, 0x150);
    image.set([0x00, 0xc3, 0x50, 0x01], 0x100);
    image.set(Buffer.from('VORLANE TEST'), 0x134);
    image[0x143] = 0x80;
    image[0x147] = 0x19;
    image[0x148] = Math.max(0, Math.log2(size / 0x8000)) | 0;
    let x = 0;
    for (let i = 0x134; i <= 0x14c; ++i) {
        x = (x - image[i] - 1) & 0xff;
    }
    image[0x14d] = x;
    const next = generator(seed + 1);
    const offsets = [];
    let at = 0x4000;
    for (const data of pieces) {
        const block = compress(data, dir);
        at += 200 + (next() % 800);
        if (at + block.length > size) {
            break;
        }
        image.set(block, at);
        offsets.push(at);
        at += block.length;
    }
    let sum = 0;
    for (let i = 0; i < size; ++i) {
        if (i !== 0x14e && i !== 0x14f) {
            sum = (sum + image[i]) & 0xffff;
        }
    }
    image[0x14e] = sum >> 8;
    image[0x14f] = sum & 0xff;
    fs.rmSync(dir, { recursive: true, force: true });
    return { image, offsets };
}

// The pieces of a test cartridge: tiles, text, a tile map and zero runs of several sizes.
function testPieces(count) {
    const data = inputs();
    const kinds = ['tiles', 'text', 'tile_map', 'zero_runs', 'two_letters'];
    const pieces = [];
    for (let i = 0; i < count; ++i) {
        const source = data[kinds[i % kinds.length]];
        const size = 256 * (1 + (i * 7) % 12);
        const start = (i * 4096) % (source.length - size);
        pieces.push(source.slice(start, start + size));
    }
    return pieces;
}

// The lines of --scan: {offset, stored, size, code, ratio}.
function scanList(imagePath, extra) {
    const r = mustRun(['--scan', ...(extra || []), imagePath]);
    return r.stdout.trim().split('\n').slice(1).map((line) => {
        const [offset, stored, , size, code, ratio] = line.trim().split(/\s+/);
        return { offset: Number(offset), stored: Number(stored), size: Number(size),
                 code: Number(code), ratio };
    });
}

// ---- PNG ----

function crc32(bytes) {
    return zlib.crc32 ? zlib.crc32(bytes) : require('node:zlib').crc32(bytes);
}

function chunk(type, data) {
    const body = Buffer.concat([Buffer.from(type, 'latin1'), Buffer.from(data)]);
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body) >>> 0);
    return Buffer.concat([length, body, crc]);
}

// Reads a PNG of colour type 0, 2 or 3 (any depth up to 8): {width, height, rgb: Uint8Array}.
function readPng(bytes) {
    const buffer = Buffer.from(bytes);
    let at = 8;
    let ihdr = null;
    let palette = null;
    const idat = [];
    while (at < buffer.length) {
        const length = buffer.readUInt32BE(at);
        const type = buffer.toString('latin1', at + 4, at + 8);
        const data = buffer.subarray(at + 8, at + 8 + length);
        if (type === 'IHDR') {
            ihdr = { width: data.readUInt32BE(0), height: data.readUInt32BE(4), depth: data[8], type: data[9] };
        } else if (type === 'PLTE') {
            palette = data;
        } else if (type === 'IDAT') {
            idat.push(data);
        }
        at += 12 + length;
    }
    const raw = zlib.inflateSync(Buffer.concat(idat));
    const channels = ihdr.type === 2 ? 3 : 1;
    const bitsPerPixel = ihdr.depth * channels;
    const stride = Math.ceil(ihdr.width * bitsPerPixel / 8);
    const step = Math.max(1, bitsPerPixel / 8);
    const rows = [];
    let previous = Buffer.alloc(stride);
    for (let y = 0; y < ihdr.height; ++y) {
        const filter = raw[y * (stride + 1)];
        const row = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
        for (let i = 0; i < stride; ++i) {
            const a = i >= step ? row[i - step] : 0;
            const b = previous[i];
            const c = i >= step ? previous[i - step] : 0;
            let add = 0;
            if (filter === 1) add = a;
            else if (filter === 2) add = b;
            else if (filter === 3) add = (a + b) >> 1;
            else if (filter === 4) {
                const p = a + b - c;
                const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
                add = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            }
            row[i] = (row[i] + add) & 0xff;
        }
        rows.push(row);
        previous = row;
    }
    const rgb = new Uint8Array(ihdr.width * ihdr.height * 3);
    const indices = new Uint8Array(ihdr.width * ihdr.height);
    for (let y = 0; y < ihdr.height; ++y) {
        for (let x = 0; x < ihdr.width; ++x) {
            const o = (y * ihdr.width + x) * 3;
            if (ihdr.type === 2) {
                rgb.set(rows[y].subarray(x * 3, x * 3 + 3), o);
                continue;
            }
            const bit = x * ihdr.depth;
            const v = (rows[y][bit >> 3] >> (8 - ihdr.depth - (bit & 7))) & ((1 << ihdr.depth) - 1);
            indices[y * ihdr.width + x] = v;
            if (ihdr.type === 3) {
                rgb.set(palette.subarray(v * 3, v * 3 + 3), o);
            } else {
                const grey = Math.round(v * 255 / ((1 << ihdr.depth) - 1));
                rgb.set([grey, grey, grey], o);
            }
        }
    }
    return { width: ihdr.width, height: ihdr.height, rgb, indices };
}

// A truecolour PNG of 8 bits, as an image editor saves a picture it has flattened.
function writeRgbPng(width, height, rgb) {
    const header = Buffer.alloc(13);
    header.writeUInt32BE(width, 0);
    header.writeUInt32BE(height, 4);
    header[8] = 8;
    header[9] = 2;
    const raw = Buffer.alloc(height * (width * 3 + 1));
    for (let y = 0; y < height; ++y) {
        Buffer.from(rgb.subarray(y * width * 3, (y + 1) * width * 3)).copy(raw, y * (width * 3 + 1) + 1);
    }
    return Buffer.concat([
        Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
        chunk('IHDR', header),
        chunk('IDAT', zlib.deflateSync(raw)),
        chunk('IEND', Buffer.alloc(0)),
    ]);
}

// ---- The browser ----

async function launch() {
    const puppeteer = require('puppeteer-core');
    return puppeteer.launch({
        executablePath: chromium,
        headless: true,
        args: ['--no-sandbox', '--disable-gpu', '--allow-file-access-from-files=false'],
    });
}

// Opens the page from the disk; every request after it has loaded goes to `requests`, and
// downloads to `downloads` (a folder).
// The page's folder served over HTTP on the loopback address, as any static host serves files:
// {url, close(), served (the paths asked for)}.
async function servePage() {
    const http = require('node:http');
    const folder = path.dirname(page);
    const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
    const served = [];
    const server = http.createServer((request, response) => {
        const name = decodeURIComponent(new URL(request.url, 'http://localhost').pathname).slice(1) ||
            'index.html';
        served.push(name);
        const file = path.join(folder, path.basename(name));
        if (!fs.existsSync(file)) {
            response.writeHead(404);
            response.end();
            return;
        }
        response.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
        response.end(fs.readFileSync(file));
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    return {
        url: `http://127.0.0.1:${server.address().port}/index.html`,
        served,
        close: () => new Promise((resolve) => server.close(resolve)),
    };
}

async function openPage(browser, downloads, url) {
    const tab = await browser.newPage();
    const requests = [];
    const errors = [];
    tab.on('pageerror', (e) => errors.push(String(e)));
    tab.on('console', (m) => {
        if (m.type() === 'error') {
            errors.push(m.text());
        }
    });
    const session = await tab.createCDPSession();
    if (downloads) {
        await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
    }
    await tab.goto(url || 'file://' + page, { waitUntil: 'load' });
    await tab.waitForSelector('body[data-ready=true]', { timeout: 30000 });
    tab.on('request', (r) => requests.push(r.url()));
    return { tab, requests, errors };
}

// Waits for a file of that name to be complete in the folder.
async function downloaded(folder, name, timeout) {
    const file = path.join(folder, name);
    const until = Date.now() + (timeout || 20000);
    while (Date.now() < until) {
        if (fs.existsSync(file) && !fs.existsSync(file + '.crdownload')) {
            const size = fs.statSync(file).size;
            await new Promise((r) => setTimeout(r, 100));
            if (fs.statSync(file).size === size) {
                return new Uint8Array(fs.readFileSync(file));
            }
        }
        await new Promise((r) => setTimeout(r, 50));
    }
    throw new Error(`no download ${name} in ${folder}: ${fs.readdirSync(folder).join(', ')}`);
}

module.exports = {
    repo, tool, page, scratch, run, mustRun, randomBytes, inputs, makeCartridge, testPieces,
    scanList, readPng, writeRgbPng, launch, servePage, openPage, downloaded,
};
