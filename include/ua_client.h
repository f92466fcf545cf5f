/* A blocking OPC UA client over the binary transport, with the security
 * policy None or, given a certificate (a build with OpenSSL), signed or
 * signed and encrypted: connect (TCP, Hello/Acknowledge, OpenSecureChannel),
 * GetEndpoints, CreateSession and ActivateSession with the anonymous token,
 * any service request and its response, CloseSession, disconnect. The
 * caller owns the client record; every call blocks for at most the
 * configured timeout and returns a status code of the protocol: GOOD, the
 * serviceResult of a response or ServiceFault, or the Bad code of what went
 * wrong on the connection (BADCONNECTIONREJECTED: the connection was refused
 * or could not be made; BADTIMEOUT; BADCONNECTIONCLOSED: the server closed
 * it; BADTCPMESSAGETOOLARGE, BADDECODINGERROR, ...: a chunk broke the rules,
 * so the client sent an Error message with that code and closed the
 * connection). When the server ends the connection with an Error message,
 * the call returns its code and errorStatus and errorReason keep it. The
 * decode of one response allocates at most config.maxDecodeBytes; a response
 * that needs more is BADENCODINGLIMITSEXCEEDED. No threads, no signals: the
 * socket is non-blocking and waited on with poll. The client logs through
 * the callback of config.logger (ua_log.h) and writes nothing to standard
 * output or standard error.
 * Threads: a UA_Client has no lock of its own and no state outside its
 * record. One thread at a time may call the functions on one client
 * record; different clients may be used on different threads at once. A
 * client handed from one thread to another needs the same allocator in
 * force in both (ua_allocator.h). */
#ifndef UA_CLIENT_H
#define UA_CLIENT_H

#include "ua_log.h"
#include "ua_transport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The user a session is activated for (UA_Client_activateSession). The
 * strings and bytes are the caller's and must outlive the activation; the
 * client keeps no copy of the password. The token policy comes from the
 * endpoints that CreateSession returned (the endpoint of the channel's
 * security policy and mode); its security policy encrypts the password, or
 * makes the certificate's signature, with the server's certificate. A
 * password goes only encrypted: a token policy without a security policy
 * other than None is refused (BadIdentityTokenRejected, nothing sent). The
 * cryptography is ua_identity.h's: set encryptPassword to
 * UA_Identity_encryptPassword and sign to UA_Identity_sign (signContext:
 * the user's UA_PrivateKey). */
#define UA_CLIENTUSER_ANONYMOUS 0u
#define UA_CLIENTUSER_USERNAME 1u
#define UA_CLIENTUSER_CERTIFICATE 2u
typedef struct UA_ClientUser {
    UA_UInt32 kind; /* UA_CLIENTUSER_* */
    const char* userName;
    UA_ByteString password;
    UA_ByteString certificate; /* DER */
    UA_StatusCode (*encryptPassword)(const char* policyUri, const UA_ByteString* serverCertificate,
                                     const UA_ByteString* password, const UA_ByteString* serverNonce,
                                     UA_ByteString* out, const char** algorithmUri);
    UA_StatusCode (*sign)(void* signContext, const char* policyUri, const UA_ByteString* serverCertificate,
                          const UA_ByteString* serverNonce, UA_SignatureData* out);
    void* signContext;
} UA_ClientUser;

typedef struct UA_ClientConfig {
    UA_UInt32 timeout;               /* ms for connecting and for each request and its response */
    UA_ConnectionConfig connection;  /* the limits the Hello announces */
    UA_UInt32 secureChannelLifetime; /* ms requested for each security token */
    UA_Double sessionTimeout;        /* ms requested for the session */
    UA_UInt32 maxDecodeBytes;        /* bytes the decode of one response may allocate; 0: no bound */
    UA_Logger logger;                /* no callback: nothing is logged; minLevel UA_LOGLEVEL_INFO */
    /* Security. The client's certificate and RSA private key, files in DER
     * or PEM, and the certificate store (ua_security.h) the server's
     * certificate is checked against; null: none, and the policy None.
     * With them UA_Client_connect first asks the server for its endpoints
     * over a channel without security, picks one (securityMode a
     * UA_MESSAGESECURITYMODE_, 0: Sign or SignAndEncrypt, whichever the
     * server rates higher; securityPolicyUri null: any policy of this
     * build), checks its certificate (an untrusted one goes to the store's
     * rejected/certs and the connect answers BadCertificateUntrusted,
     * unless acceptServerCertificate says to go on with it: it is then
     * taken as trusted and still checked for its validity times, host
     * name, application URI, key usage and revocation) and connects
     * again under that endpoint's policy and mode. The session's
     * application URI is then the certificate's. */
    const char* certificateFile;
    const char* privateKeyFile;
    const char* pkiDirectory;
    UA_UInt32 securityMode;
    const char* securityPolicyUri;
    UA_Boolean acceptServerCertificate;
    UA_ClientUser user;              /* anonymous by default */
} UA_ClientConfig;

typedef struct UA_Client {
    UA_ClientConfig config;
    UA_Int32 socket; /* -1 when not connected */
    UA_String endpointUrl;
    UA_SecureChannel channel;
    UA_UInt32 revisedLifetime; /* ms of the current security token */
    UA_Int64 renewAt;          /* monotonic ms at which the token is renewed */
    UA_UInt32 lastRequestId;
    UA_UInt32 lastRequestHandle;
    UA_NodeId sessionId;
    UA_NodeId authenticationToken;   /* null node id while no session is active */
    UA_String anonymousPolicyId;     /* from the endpoints CreateSession returned */
    UA_String userPolicyId;          /* of the token policy for config.user's kind, from the same */
    UA_String userSecurityPolicy;    /* its security policy URI */
    UA_ByteString serverCertificate; /* of that endpoint */
    UA_ByteString serverNonce;       /* the latest the server gave the session */
    UA_Boolean sessionActivated;
    UA_ByteString receiveBuffer;      /* one chunk: config.connection.receiveBufferSize bytes */
    UA_Int32 received;                /* bytes of the chunk being read */
    UA_UInt32 lastChunkCount;         /* chunks of the last message received */
    UA_UInt32 lastDecodeBytes;        /* bytes the decode of the last response allocated */
    UA_Boolean acknowledged;          /* the server's Acknowledge arrived */
    UA_ConnectionConfig serverConfig; /* the limits it announced, as they came */
    UA_StatusCode errorStatus;        /* of the last Error message the server sent */
    UA_String errorReason;
    void* security; /* the certificate, key, store and chosen endpoint; private to the library */
} UA_Client;

/* The defaults: 10 s timeout, 64 KiB buffers, messages up to 16 MiB in at
 * most 4096 chunks, 10 minute tokens, 20 minute sessions, 64 MiB for the
 * decode of one response (what keeps a client under 512 MB whatever a
 * server sends: the heap costs up to some 4.5 times what a decode asks for,
 * when its blocks are of a byte each). */
UA_EXPORT UA_Int32 UA_Client_init(UA_Client* client);
/* Closes a connection still open without a word and releases everything. */
UA_EXPORT UA_Int32 UA_Client_deleteMembers(UA_Client* client);

/* Opens the TCP connection to "opc.tcp://host:port[/path]", exchanges Hello
 * and Acknowledge and opens a secure channel. An Acknowledge whose buffers
 * are below UA_TCP_MIN_BUFFER_SIZE is BADCONNECTIONREJECTED with
 * `acknowledged` set and the limits it announced in serverConfig. */
UA_EXPORT UA_StatusCode UA_Client_connect(UA_Client* client, const char* endpointUrl);
/* GetEndpoints for the endpoint URL of the connection; `response` must be
 * fresh and is the caller's to release, whatever the outcome. */
UA_EXPORT UA_StatusCode UA_Client_getEndpoints(UA_Client* client, UA_GetEndpointsResponse* response);
UA_EXPORT UA_StatusCode UA_Client_createSession(UA_Client* client);
/* Activates the session for config.user: the anonymous identity token, a
 * user name or a certificate (see UA_ClientUser). */
UA_EXPORT UA_StatusCode UA_Client_activateSession(UA_Client* client);
/* Sends `request` (of type index requestType, a record that starts with its
 * request header) and decodes the response of type index responseType into
 * the fresh record `response`, which is the caller's to release whatever the
 * outcome. The header's authenticationToken, timestamp, requestHandle and
 * timeoutHint are the client's on the wire; `request` itself is left as it
 * is. A ServiceFault fills the response's header. Returns GOOD or the bad
 * serviceResult; per-operation results stay in the response. A good response
 * whose results do not answer the request's operations one by one (a
 * results count other than the operations', diagnostic infos that are
 * neither empty nor one per operation) is BADUNKNOWNRESPONSE, with the
 * response as it was decoded. */
UA_EXPORT UA_StatusCode UA_Client_service(UA_Client* client, UA_Int32 requestType, const void* request,
                                          UA_Int32 responseType, void* response);
/* ---- The services on the address space, one operation each ----
 * Each call borrows what it is given and returns one code: the bad status
 * of the connection or of the service when there is one, else the status
 * of the one operation (GOOD, an Uncertain or a Bad code of its own). The
 * record it fills (its last argument) is initialised by the call, so it
 * may be uninitialised memory (whatever it held is not released), and is
 * the caller's to release with the function named, whatever the code. */

/* Read of one attribute (13: Value) with no index range, both time
 * stamps asked for: *value gets the DataValue the server returned (on a
 * bad service result, an empty one); the code is its status when it
 * carries one. Release: UA_DataValue_deleteMembers. */
UA_EXPORT UA_StatusCode UA_Client_readAttribute(UA_Client* client, const UA_NodeId* nodeId, UA_UInt32 attributeId,
                                                UA_DataValue* value);
/* The same call under its former name. */
UA_EXPORT UA_StatusCode UA_Client_read(UA_Client* client, const UA_NodeId* nodeId, UA_UInt32 attributeId,
                                       UA_DataValue* value);
/* The Value attribute alone: *value gets the variant the server returned,
 * an empty one (as UA_Variant_init leaves it) when the code is bad or
 * the value has none.
 * Release: UA_Variant_deleteMembers. */
UA_EXPORT UA_StatusCode UA_Client_readValue(UA_Client* client, const UA_NodeId* nodeId, UA_Variant* value);
/* Write of the Value attribute; nothing to release. */
UA_EXPORT UA_StatusCode UA_Client_writeValue(UA_Client* client, const UA_NodeId* nodeId, const UA_Variant* value);
/* Call of a method on an object with inputSize input arguments; *result
 * gets the per-argument results and the output arguments, the code is its
 * statusCode. Release: UA_CallMethodResult_deleteMembers. */
UA_EXPORT UA_StatusCode UA_Client_call(UA_Client* client, const UA_NodeId* objectId, const UA_NodeId* methodId,
                                       UA_Int32 inputSize, UA_Variant* const* inputs, UA_CallMethodResult* result);
/* TranslateBrowsePathsToNodeIds of one path: *result gets the targets the
 * server found (BADNOMATCH: none), the code is its statusCode. Release:
 * UA_BrowsePathResult_deleteMembers. */
UA_EXPORT UA_StatusCode UA_Client_translate(UA_Client* client, const UA_BrowsePath* path, UA_BrowsePathResult* result);

/* BrowseNext rounds that UA_Client_browse takes when maxRounds is 0. */
#define UA_CLIENT_BROWSE_ROUNDS 1000
/* Browse of one node as described (direction, reference type,
 * includeSubtypes, node class mask, result mask), with at most
 * maxReferencesPerRound references in each answer (0: the server's
 * choice), following the continuation points with BrowseNext until the
 * server has no more. *result gets the references of every round, in the
 * server's order, and no continuation point; the code is its statusCode.
 * When the server still has more after maxRounds BrowseNext rounds (0:
 * UA_CLIENT_BROWSE_ROUNDS), the client releases the point and returns
 * BADRESOURCEUNAVAILABLE with what it gathered. Release:
 * UA_BrowseResult_deleteMembers. */
UA_EXPORT UA_StatusCode UA_Client_browse(UA_Client* client, const UA_BrowseDescription* description,
                                         UA_UInt32 maxReferencesPerRound, UA_UInt32 maxRounds, UA_BrowseResult* result);

UA_EXPORT UA_StatusCode UA_Client_closeSession(UA_Client* client);
/* Closes the secure channel (CloseSecureChannel) and the connection. */
UA_EXPORT UA_StatusCode UA_Client_disconnect(UA_Client* client);

#ifdef __cplusplus
}
#endif

#endif
