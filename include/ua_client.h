/* A blocking OPC UA client over the binary transport, with the security
 * policy None or, given a certificate (a build with OpenSSL), signed or
 * signed and encrypted: connect (TCP, Hello/Acknowledge, OpenSecureChannel),
 * GetEndpoints, CreateSession and ActivateSession with the anonymous token,
 * any service request and its response, subscriptions with their Publish
 * requests outstanding (UA_Client_runIterate), CloseSession, disconnect. The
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
    /* Subscriptions (see UA_Client_runIterate): the Publish requests kept
     * outstanding (1 to UA_CLIENT_MAX_PUBLISH_REQUESTS), the subscriptions
     * and the monitored items (of all its subscriptions) the client keeps
     * at most. */
    UA_UInt32 publishRequests;
    UA_UInt32 maxSubscriptions;
    UA_UInt32 maxMonitoredItems;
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
    void* security;      /* the certificate, key, store and chosen endpoint; private to the library */
    void* subscriptions; /* the subscriptions, their items and the Publish requests; private as well */
} UA_Client;

/* The defaults: 10 s timeout, 64 KiB buffers, messages up to 16 MiB in at
 * most 4096 chunks, 10 minute tokens, 20 minute sessions, 2 Publish
 * requests, 16 subscriptions, 1000 monitored items, 64 MiB for the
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

/* ---- Subscriptions and monitored items ----
 * The client keeps a record of each subscription and monitored item it
 * created: the parameters asked for and the callbacks, so that
 * UA_Client_reconnect can create them again on a new session. A
 * subscription and an item are named by the client's own ids (from 1,
 * never reused by one client record), which stay the same when they are
 * created again; UA_Client_subscriptionInfo tells the server's ids.
 * Callbacks run inside UA_Client_runIterate (and the status callback
 * inside UA_Client_reconnect), never inside another call; they may
 * call any function on the client but UA_Client_runIterate itself
 * (BADINVALIDSTATE) and UA_Client_deleteMembers, deleting their own item
 * or subscription included. What they are given is the client's and lives
 * until they return. */
#define UA_CLIENT_MAX_PUBLISH_REQUESTS 16u

typedef struct UA_ClientSubscriptionParameters {
    UA_Double publishingInterval; /* ms */
    UA_UInt32 lifetimeCount;
    UA_UInt32 maxKeepAliveCount;
    UA_UInt32 maxNotificationsPerPublish; /* 0: no bound */
    UA_Byte priority;
    UA_Boolean publishingEnabled;
} UA_ClientSubscriptionParameters;
/* 500 ms, a lifetime of 60 and a keep-alive of 10 intervals, no bound,
 * priority 0, publishing enabled. */
UA_EXPORT void UA_ClientSubscriptionParameters_init(UA_ClientSubscriptionParameters* p);

/* The state of a subscription: StatusChangeNotifications (BadTimeout: the
 * server ended the subscription, and the client has forgotten it when the
 * callback runs) and UA_Client_reconnect's outcome for it (Good: created
 * again; a bad code: it could not be, and is forgotten). */
typedef void (*UA_ClientStatusCallback)(UA_Client* client, UA_UInt32 subscriptionId, void* context,
                                        UA_StatusCode status);
/* A change of a monitored value, in the order the server sent it. */
typedef void (*UA_ClientDataChangeCallback)(UA_Client* client, UA_UInt32 subscriptionId, UA_UInt32 itemId,
                                            void* context, const UA_DataValue* value);
/* An event: its fields in the order of the filter's select clauses. */
typedef void (*UA_ClientEventCallback)(UA_Client* client, UA_UInt32 subscriptionId, UA_UInt32 itemId, void* context,
                                       UA_Int32 fieldsSize, UA_Variant* const* fields);

/* CreateSubscription; *revised (may be null) gets what the server made of
 * `requested` (null: the defaults). Bad: nothing kept;
 * BADTOOMANYSUBSCRIPTIONS past config.maxSubscriptions. */
UA_EXPORT UA_StatusCode UA_Client_createSubscription(UA_Client* client,
                                                     const UA_ClientSubscriptionParameters* requested,
                                                     UA_ClientStatusCallback statusCallback, void* context,
                                                     UA_UInt32* subscriptionId,
                                                     UA_ClientSubscriptionParameters* revised);
/* ModifySubscription (and SetPublishingMode when publishingEnabled
 * changes); the new parameters are kept for a reconnect. */
UA_EXPORT UA_StatusCode UA_Client_modifySubscription(UA_Client* client, UA_UInt32 subscriptionId,
                                                     const UA_ClientSubscriptionParameters* requested,
                                                     UA_ClientSubscriptionParameters* revised);
/* DeleteSubscriptions; the client forgets the subscription and its items
 * whatever the server answers (BADSUBSCRIPTIONIDINVALID: no such id). */
UA_EXPORT UA_StatusCode UA_Client_deleteSubscription(UA_Client* client, UA_UInt32 subscriptionId);

/* How a value is monitored: sampling interval in ms (-1: the publishing
 * interval), queue size, discardOldest, and the data change filter's
 * trigger (UA_DataChangeTrigger: 0 Status, 1 StatusValue, 2
 * StatusValueTimestamp) and deadband (type 0 none, 1 absolute, 2 percent,
 * and its value); with trigger 1 and no deadband no filter is sent. */
typedef struct UA_ClientMonitoringParameters {
    UA_Double samplingInterval;
    UA_UInt32 queueSize;
    UA_Boolean discardOldest;
    UA_UInt32 trigger;
    UA_UInt32 deadbandType;
    UA_Double deadbandValue;
} UA_ClientMonitoringParameters;
/* -1, 1, true, 1, no deadband. */
UA_EXPORT void UA_ClientMonitoringParameters_init(UA_ClientMonitoringParameters* p);

/* CreateMonitoredItems of one item in reporting mode with both time
 * stamps: attributeId of nodeId (13 or 0: Value) under `parameters` (null: the
 * defaults). The code is the service's or the item's; bad: nothing kept;
 * BADTOOMANYMONITOREDITEMS past config.maxMonitoredItems. */
UA_EXPORT UA_StatusCode UA_Client_monitorValue(UA_Client* client, UA_UInt32 subscriptionId, const UA_NodeId* nodeId,
                                               UA_UInt32 attributeId, const UA_ClientMonitoringParameters* parameters,
                                               UA_ClientDataChangeCallback callback, void* context,
                                               UA_UInt32* itemId);
/* The events of the notifier nodeId (i=2253: the Server object) under
 * `filter` (its select clauses and where clause, copied), with a queue of
 * queueSize events. A filter result the server returns is not kept: a
 * select clause it cannot serve yields a null variant in that field. */
UA_EXPORT UA_StatusCode UA_Client_monitorEvents(UA_Client* client, UA_UInt32 subscriptionId, const UA_NodeId* nodeId,
                                                const UA_EventFilter* filter, UA_UInt32 queueSize,
                                                UA_ClientEventCallback callback, void* context, UA_UInt32* itemId);
/* DeleteMonitoredItems; the client forgets the item whatever the server
 * answers (BADMONITOREDITEMIDINVALID: no such item there). */
UA_EXPORT UA_StatusCode UA_Client_deleteMonitoredItem(UA_Client* client, UA_UInt32 subscriptionId, UA_UInt32 itemId);

/* What the client knows of a subscription. */
typedef struct UA_ClientSubscriptionInfo {
    UA_UInt32 serverId; /* the server's id; 0 while it is not created there */
    UA_ClientSubscriptionParameters revised;
    UA_UInt32 items;
    UA_UInt32 lastSequenceNumber; /* of the last notification message; 0: none yet */
    UA_UInt64 notifications;      /* notification messages received (republished ones too) */
    UA_UInt64 keepAlives;         /* keep-alive messages received */
    UA_UInt64 republished;        /* messages got back with Republish after a gap */
    UA_UInt64 lost;               /* messages of a gap the server no longer had */
} UA_ClientSubscriptionInfo;
/* BADSUBSCRIPTIONIDINVALID for an id the client does not know. */
UA_EXPORT UA_StatusCode UA_Client_subscriptionInfo(const UA_Client* client, UA_UInt32 subscriptionId,
                                                   UA_ClientSubscriptionInfo* info);

/* Runs the subscriptions for at most timeoutMs: keeps config.publishRequests
 * Publish requests outstanding while there is a subscription, each with
 * the acknowledgements of what arrived before, handles each response that
 * came (also those that came during other calls, which keep them) and calls
 * the callbacks. A sequence number past the next one expected is a gap:
 * the missing messages are asked for with Republish, in order, before the
 * message that showed the gap (at most 16 of one gap; what the server no
 * longer has, or beyond, counts as lost). Renews the security token when
 * due. Returns GOOD once it has handled at least one response or when the
 * time ran out with none; a bad code of the connection (BADCONNECTIONCLOSED,
 * ...: it is gone; UA_Client_reconnect makes it again) or of the session
 * (BADSESSIONIDINVALID, BADSESSIONCLOSED). */
UA_EXPORT UA_StatusCode UA_Client_runIterate(UA_Client* client, UA_UInt32 timeoutMs);

/* After the connection broke: connects again to the last endpoint URL,
 * creates and activates a new session and asks the server to move the
 * subscriptions to it (TransferSubscriptions, no initial values): one that
 * moves keeps its server id, items and sequence numbers, and the next
 * message shows the gap, which Republish fills. Each one that cannot move
 * is created again with its items, the same parameters, callbacks and
 * client ids (the server's ids change). The status callback tells each
 * subscription's outcome. Returns the code of the connection or of the
 * session; GOOD when they stand, whatever became of the subscriptions. */
UA_EXPORT UA_StatusCode UA_Client_reconnect(UA_Client* client);

/* CloseSession, which deletes the session's subscriptions on the server;
 * the client forgets them as well. */
UA_EXPORT UA_StatusCode UA_Client_closeSession(UA_Client* client);
/* Closes the secure channel (CloseSecureChannel) and the connection. */
UA_EXPORT UA_StatusCode UA_Client_disconnect(UA_Client* client);

#ifdef __cplusplus
}
#endif

#endif
