// The runner on the simulated USB bus, with the bus's client at hand: starts the runner with a
// private control socket, plugs virtual cameras in, reads their controls and the bridge's status
// document, and stops the runner in order.
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { request } from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const execFileAsync = promisify(execFile);
const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const binDir = process.env.TANDO_BIN_DIR ?? path.join(repoRoot, 'build', 'bin');
export const bridgeOrigin = 'http://127.0.0.1:47831';
export const consoleOrigin = 'http://127.0.0.1:5173';

// The recognised camera models, each at a location of its own on the bus.
export const cameraModels = {
    full_spectrum: { location: '0x14100000', vid: '2b16', pid: '6689', name: 'Full%20Spectrum%20Camera' },
    'ir-16d0': { location: '0x14200000', vid: '16d0', pid: '14cf', name: 'IR%20Camera%20A' },
    'ir-0c45': { location: '0x14300000', vid: '0c45', pid: '636d', name: 'IR%20Camera%20B' },
};

export function attachArguments(model, keys = []) {
    const { location, vid, pid, name } = cameraModels[model];
    return [location, vid, pid, `name=${name}`, ...keys];
}

const readyLine = 'Agent is alive.';
const portTakenLine = 'port 47831 is in use';

export class SimRig {
    #runner;
    #socket;
    #dir;
    #output = '';
    #waiters = new Set();
    #exited;

    // Starts the runner; `present` lists attach argument arrays of devices already on the bus.
    static async start({ present = [], echo = false } = {}) {
        const rig = new SimRig();
        await rig.#start(present, echo);
        return rig;
    }

    async #start(present, echo) {
        this.#dir = mkdtempSync(path.join(os.tmpdir(), 'tando-console-'));
        this.#socket = path.join(this.#dir, 'bus.sock');
        const env = {
            ...process.env,
            TANDO_USB_BACKEND: 'sim',
            TANDO_SIM_CONTROL: this.#socket,
            TANDO_SIM_DEVICES: present.map((args) => args.join(' ')).join(';'),
        };
        // Standard input stays open: its end would stop the runner.
        this.#runner = spawn(path.join(binDir, 'tando-camera-uvc-runner'), [], {
            env,
            stdio: ['pipe', 'pipe', 'pipe'],
        });
        this.#exited = new Promise((resolve) => this.#runner.once('exit', resolve));
        const collect = (chunk) => {
            this.#output += chunk;
            if (echo) process.stdout.write(chunk);
            for (const waiter of this.#waiters) waiter();
        };
        this.#runner.stdout.setEncoding('utf8').on('data', collect);
        this.#runner.stderr.setEncoding('utf8').on('data', collect);
        this.#runner.once('exit', () => {
            for (const waiter of this.#waiters) waiter();
        });
        await this.waitForOutput((text) => text.includes(readyLine) || text.includes(portTakenLine), 10000);
        if (this.#output.includes(portTakenLine)) {
            await this.stop();
            throw new Error('the bridge port 127.0.0.1:47831 is taken');
        }
    }

    // Resolves when the runner has exited, for whatever reason.
    get exited() {
        return this.#exited;
    }

    get output() {
        return this.#output;
    }

    get socket() {
        return this.#socket;
    }

    // Resolves once `predicate(output)` holds; rejects when the runner exits or time runs out.
    waitForOutput(predicate, timeoutMs) {
        return new Promise((resolve, reject) => {
            const check = () => {
                if (predicate(this.#output)) {
                    done();
                    resolve();
                } else if (this.#runner.exitCode !== null || this.#runner.signalCode !== null) {
                    done();
                    reject(new Error(`the runner exited early; its output:\n${this.#output}`));
                }
            };
            const timer = setTimeout(() => {
                done();
                reject(new Error(`timed out waiting for the runner; its output:\n${this.#output}`));
            }, timeoutMs);
            const done = () => {
                clearTimeout(timer);
                this.#waiters.delete(check);
            };
            this.#waiters.add(check);
            check();
        });
    }

    // One command of the bus's client; resolves to its printed answer.
    async sim(...args) {
        const { stdout } = await execFileAsync(path.join(binDir, 'tando-usb-sim'), ['--socket', this.#socket, ...args]);
        return stdout;
    }

    // Plugs a model in and waits until the bridge lists it in `state`.
    async plug(model, { keys = [], state = 'configured' } = {}) {
        const before = await this.status();
        await this.sim('attach', ...attachArguments(model, keys));
        const { vid, pid } = cameraModels[model];
        const known = new Set(before.cameras.map((c) => c.id));
        let camera;
        await this.waitForStatus((status) => {
            camera = status.cameras.find(
                (c) => !known.has(c.id) && c.vid === parseInt(vid, 16) && c.pid === parseInt(pid, 16),
            );
            return camera?.state === state;
        });
        return camera.id;
    }

    // The camera's current control values, as numbers by name.
    async controls(model) {
        const text = await this.sim('controls', cameraModels[model].location);
        return Object.fromEntries(
            text
                .split('\n')
                .filter((line) => line.includes('='))
                .map((line) => {
                    const [name, value] = line.split('=');
                    return [name, Number(value)];
                }),
        );
    }

    // The status document as the console's origin reads it.
    status() {
        return new Promise((resolve, reject) => {
            const req = request(`${bridgeOrigin}/v1/status`, { headers: { Origin: consoleOrigin } }, (res) => {
                let body = '';
                res.setEncoding('utf8').on('data', (chunk) => (body += chunk));
                res.on('end', () => {
                    try {
                        resolve(JSON.parse(body));
                    } catch (error) {
                        reject(error);
                    }
                });
            });
            req.on('error', reject);
            req.end();
        });
    }

    // Re-reads the status after every line the runner prints until `predicate` holds.
    async waitForStatus(predicate, timeoutMs = 10000) {
        const deadline = Date.now() + timeoutMs;
        for (;;) {
            const seen = this.#output.length;
            if (predicate(await this.status())) return;
            const left = deadline - Date.now();
            if (left <= 0) throw new Error(`the bridge never reached the expected status; runner output:\n${this.#output}`);
            await this.waitForOutput((text) => text.length > seen, left);
        }
    }

    // Closes standard input and sends the terminate signal, as the helper application does;
    // kills the runner when it has not stopped within five seconds.
    async stop() {
        if (!this.#runner) return;
        if (this.#runner.exitCode === null && this.#runner.signalCode === null) {
            this.#runner.stdin.end();
            this.#runner.kill('SIGTERM');
            const timer = setTimeout(() => this.#runner.kill('SIGKILL'), 5000);
            await this.#exited;
            clearTimeout(timer);
        }
        rmSync(this.#dir, { recursive: true, force: true });
        this.#runner = undefined;
    }
}
