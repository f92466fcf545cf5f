// Computes the known answers of tests/security/vectors.inc with node-opcua
// (its P_SHA, key derivation and chunk manager) and Node's crypto, an
// implementation independent of the library's. Run once by hand, not by the
// tests:
//   NODE_PATH=tests/interop/node_modules node tests/security/make_vectors.js > tests/security/vectors.inc
// (after npm ci in tests/interop). The RSA key of the signature vectors is
// made here and thrown away: only its public half is kept.
"use strict";
const crypto = require("node:crypto");
const { makePseudoRandomBuffer, computeDerivedKeys, encryptBufferWithDerivedKeys,
        makeMessageChunkSignatureWithDerivedKeys } = require("node-opcua-crypto");
const { ChunkManager, Mode } = require("node-opcua-chunkmanager");

const hex = (b) => Buffer.from(b).toString("hex");
const pattern = (n, mul, add) => Buffer.from(Array.from({ length: n }, (_, i) => (i * mul + add) & 0xff));
const out = [];
const line = (s) => out.push(s);

// ---- P_SHA ----
line("// P_SHA1 and P_SHA256: kdf, secret, seed, output.");
line("const PHashVector kPHashVectors[] = {");
for (const [name, kdf] of [["SHA1", "UA_KEYDERIVATION_P_SHA1"], ["SHA256", "UA_KEYDERIVATION_P_SHA256"]]) {
    for (const [secretLength, seedLength, length] of [[32, 32, 80], [16, 16, 48], [20, 47, 100]]) {
        const secret = pattern(secretLength, 13, 5);
        const seed = pattern(seedLength, 29, 3);
        const result = makePseudoRandomBuffer(secret, seed, length, name).subarray(0, length);
        line(`    {${kdf}, "${hex(secret)}", "${hex(seed)}", "${hex(result)}"},`);
    }
}
line("};");

// ---- Keys and sealed chunks, per policy ----
const policies = [
    ["UA_SECURITYPOLICY_BASIC128RSA15", 16, 16, 16, 20, "aes-128-cbc", "SHA1", true],
    ["UA_SECURITYPOLICY_BASIC256", 24, 32, 32, 20, "aes-256-cbc", "SHA1", true],
    ["UA_SECURITYPOLICY_BASIC256SHA256", 32, 32, 32, 32, "aes-256-cbc", "SHA256", false],
    ["UA_SECURITYPOLICY_AES128_SHA256_RSAOAEP", 32, 16, 32, 32, "aes-128-cbc", "SHA256", false],
    ["UA_SECURITYPOLICY_AES256_SHA256_RSAPSS", 32, 32, 32, 32, "aes-256-cbc", "SHA256", false],
];

function derive(secret, seed, p) {
    return computeDerivedKeys(secret, seed, {
        signingKeyLength: p[1], encryptingKeyLength: p[2], encryptingBlockSize: 16,
        signatureLength: p[4], algorithm: p[5], sha1or256: p[6] });
}

// A chunk of node-opcua's chunk manager: header MSG F size channel 7 token 3,
// sequence number 51, request id 9, then the body.
function seal(mode, keys, body) {
    const encrypt = mode === Mode.SignAndEncrypt;
    const manager = new ChunkManager(mode, {
        chunkSize: 8192, headerSize: 16, sequenceHeaderSize: 8, signatureLength: keys.signatureLength,
        plainBlockSize: encrypt ? 16 : 0, cipherBlockSize: encrypt ? 16 : 0,
        signBufferFunc: (b) => makeMessageChunkSignatureWithDerivedKeys(b, keys),
        encryptBufferFunc: encrypt ? (b) => encryptBufferWithDerivedKeys(b, keys) : undefined,
        writeHeaderFunc: (b, isLast, length) => {
            b.write("MSGF", 0, "ascii");
            b.writeUInt32LE(length, 4);
            b.writeUInt32LE(7, 8);
            b.writeUInt32LE(3, 12);
        },
        writeSequenceHeaderFunc: (b) => { b.writeUInt32LE(51, 0); b.writeUInt32LE(9, 4); },
    });
    const chunks = [];
    manager.on("chunk", (c) => chunks.push(Buffer.from(c)));
    manager.write(body, body.length);
    manager.end();
    if (chunks.length !== 1) throw new Error("expected one chunk");
    return chunks[0];
}

line("");
line("// Both sides' keys from the nonces: policy, client nonce, server nonce,");
line("// then signing key, encrypting key and IV of the client, then of the server.");
line("const KeyVector kKeyVectors[] = {");
const chunkLines = [];
for (const p of policies) {
    const clientNonce = pattern(p[3], 3, 17);
    const serverNonce = pattern(p[3], 11, 200);
    const client = derive(serverNonce, clientNonce, p);
    const server = derive(clientNonce, serverNonce, p);
    if (p[7]) line("#if UA_SECURITY_WITH_DEPRECATED");
    line(`    {${p[0]}, "${hex(clientNonce)}", "${hex(serverNonce)}",`);
    line(`     {"${hex(client.signingKey)}", "${hex(client.encryptingKey)}", "${hex(client.initializationVector)}"},`);
    line(`     {"${hex(server.signingKey)}", "${hex(server.encryptingKey)}", "${hex(server.initializationVector)}"}},`);
    if (p[7]) line("#endif");
    if (p[7]) chunkLines.push("#if UA_SECURITY_WITH_DEPRECATED");
    for (const [mode, modeName] of [[Mode.Sign, "UA_MESSAGESECURITYMODE_SIGN"],
                                    [Mode.SignAndEncrypt, "UA_MESSAGESECURITYMODE_SIGNANDENCRYPT"]]) {
        for (const length of [1, 37, 51, 55]) {
            const body = pattern(length, 7, 1);
            chunkLines.push(`    {${p[0]}, ${modeName}, "${hex(body)}", "${hex(seal(mode, client, body))}"},`);
        }
    }
    if (p[7]) chunkLines.push("#endif");
}
line("};");
line("");
line("// Chunks sealed with the client's keys of kKeyVectors: policy, mode, body,");
line("// the whole chunk (header MSG F, channel 7, token 3, sequence 51, request 9).");
line("const ChunkVector kChunkVectors[] = {");
chunkLines.forEach(line);
line("};");

// ---- Asymmetric signatures ----
const { publicKey, privateKey } = crypto.generateKeyPairSync("rsa", { modulusLength: 2048 });
const message = pattern(300, 5, 9);
const sign = (hash, padding) => crypto.sign(hash, message, { key: privateKey, padding, saltLength: 32 });
line("");
line("// Signatures made with a key thrown away since; its public key (DER,");
line("// SubjectPublicKeyInfo) and the message signed.");
line(`const char kSignaturePublicKey[] = "${hex(publicKey.export({ type: "spki", format: "der" }))}";`);
line(`const char kSignatureMessage[] = "${hex(message)}";`);
line("const SignatureVector kSignatureVectors[] = {");
line("#if UA_SECURITY_WITH_DEPRECATED");
line(`    {UA_SECURITYPOLICY_BASIC256, "${hex(sign("sha1", crypto.constants.RSA_PKCS1_PADDING))}"},`);
line("#endif");
line(`    {UA_SECURITYPOLICY_BASIC256SHA256, "${hex(sign("sha256", crypto.constants.RSA_PKCS1_PADDING))}"},`);
line(`    {UA_SECURITYPOLICY_AES256_SHA256_RSAPSS, "${hex(sign("sha256", crypto.constants.RSA_PKCS1_PSS_PADDING))}"},`);
line("};");

console.log("// Generated by make_vectors.js with node-opcua; kept as data.");
console.log(out.join("\n"));
