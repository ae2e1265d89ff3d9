// SPDX-License-Identifier: GPL-2.0-or-later
// The PancakeSwap v3 contracts the on-chain tests need beyond the packaged
// factory and pool builds, written on the periphery's published base
// contracts and libraries: a pool deployer, a liquidity helper, a quoter
// and a router with the smart router's swap interface (multicall with a
// deadline, exactInput without one, the placeholder recipients, the
// payment and fee calls).
pragma solidity =0.7.6;
pragma abicoder v2;

import '@pancakeswap/v3-core/contracts/interfaces/IPancakeV3Factory.sol';
import '@pancakeswap/v3-core/contracts/interfaces/IPancakeV3Pool.sol';
import '@pancakeswap/v3-core/contracts/interfaces/IPancakeV3PoolDeployer.sol';
import '@pancakeswap/v3-core/contracts/interfaces/callback/IPancakeV3SwapCallback.sol';
import '@pancakeswap/v3-core/contracts/libraries/SafeCast.sol';
import '@pancakeswap/v3-core/contracts/libraries/TickMath.sol';
import '@pancakeswap/v3-periphery/contracts/base/LiquidityManagement.sol';
import '@pancakeswap/v3-periphery/contracts/base/Multicall.sol';
import '@pancakeswap/v3-periphery/contracts/base/PeripheryImmutableState.sol';
import '@pancakeswap/v3-periphery/contracts/base/PeripheryPaymentsWithFee.sol';
import '@pancakeswap/v3-periphery/contracts/base/PeripheryValidation.sol';
import '@pancakeswap/v3-periphery/contracts/libraries/CallbackValidation.sol';
import '@pancakeswap/v3-periphery/contracts/libraries/Path.sol';
import '@pancakeswap/v3-periphery/contracts/libraries/PoolAddress.sol';

/// Deploys pools for the factory with CREATE2 under the salt the periphery's
/// PoolAddress expects. The pool's creation code is the code of `poolCode`
/// (the packaged build), so pool addresses match the periphery's init code
/// hash.
contract PancakeLocalPoolDeployer is IPancakeV3PoolDeployer {
    struct Parameters {
        address factory;
        address token0;
        address token1;
        uint24 fee;
        int24 tickSpacing;
    }

    /// Read by the pool's constructor while `deploy` runs.
    Parameters public override parameters;

    address public immutable factoryAddress;
    address private immutable poolCode;

    constructor(address _factory, address _poolCode) {
        factoryAddress = _factory;
        poolCode = _poolCode;
    }

    function deploy(
        address factory,
        address token0,
        address token1,
        uint24 fee,
        int24 tickSpacing
    ) external override returns (address pool) {
        require(msg.sender == factoryAddress, 'only the factory');
        parameters = Parameters({factory: factory, token0: token0, token1: token1, fee: fee, tickSpacing: tickSpacing});
        bytes32 salt = keccak256(abi.encode(token0, token1, fee));
        address holder = poolCode;
        assembly {
            let size := extcodesize(holder)
            let code := mload(0x40)
            extcodecopy(holder, code, 0, size)
            pool := create2(0, code, size, salt)
        }
        require(pool != address(0), 'pool creation failed');
        delete parameters;
    }
}

/// Creates and initialises a pool when needed and adds liquidity to it,
/// paid by the caller (who must have approved this contract).
contract PancakeLocalLiquidity is LiquidityManagement {
    constructor(
        address _deployer,
        address _factory,
        address _WETH9
    ) PeripheryImmutableState(_deployer, _factory, _WETH9) {}

    function createAndMint(
        address token0,
        address token1,
        uint24 fee,
        uint160 sqrtPriceX96,
        int24 tickLower,
        int24 tickUpper,
        uint256 amount0,
        uint256 amount1
    ) external returns (address pool, uint128 liquidity) {
        pool = IPancakeV3Factory(factory).getPool(token0, token1, fee);
        if (pool == address(0)) {
            pool = IPancakeV3Factory(factory).createPool(token0, token1, fee);
            IPancakeV3Pool(pool).initialize(sqrtPriceX96);
        }
        (liquidity, , , ) = addLiquidity(
            AddLiquidityParams({
                token0: token0,
                token1: token1,
                fee: fee,
                recipient: msg.sender,
                tickLower: tickLower,
                tickUpper: tickUpper,
                amount0Desired: amount0,
                amount1Desired: amount1,
                amount0Min: 0,
                amount1Min: 0
            })
        );
    }
}

/// Quotes an exact-input path by running each hop's swap and reverting in
/// the callback with the amount received: quoteExactInput(bytes,uint256)
/// answers the amount out first, then the price after each hop.
contract PancakeLocalQuoter is IPancakeV3SwapCallback, PeripheryImmutableState {
    using Path for bytes;
    using SafeCast for uint256;

    constructor(
        address _deployer,
        address _factory,
        address _WETH9
    ) PeripheryImmutableState(_deployer, _factory, _WETH9) {}

    function pancakeV3SwapCallback(
        int256 amount0Delta,
        int256 amount1Delta,
        bytes memory path
    ) external view override {
        require(amount0Delta > 0 || amount1Delta > 0);
        (address tokenIn, address tokenOut, uint24 fee) = path.decodeFirstPool();
        CallbackValidation.verifyCallback(deployer, tokenIn, tokenOut, fee);
        uint256 amountReceived = amount0Delta > 0 ? uint256(-amount1Delta) : uint256(-amount0Delta);
        (uint160 sqrtPriceX96After, , , , , , ) = IPancakeV3Pool(msg.sender).slot0();
        assembly {
            let ptr := mload(0x40)
            mstore(ptr, amountReceived)
            mstore(add(ptr, 0x20), sqrtPriceX96After)
            revert(ptr, 64)
        }
    }

    function quoteHop(
        address tokenIn,
        address tokenOut,
        uint24 fee,
        uint256 amountIn
    ) private returns (uint256 amountOut, uint160 sqrtPriceX96After) {
        bool zeroForOne = tokenIn < tokenOut;
        IPancakeV3Pool pool =
            IPancakeV3Pool(PoolAddress.computeAddress(deployer, PoolAddress.getPoolKey(tokenIn, tokenOut, fee)));
        try
            pool.swap(
                address(this),
                zeroForOne,
                amountIn.toInt256(),
                zeroForOne ? TickMath.MIN_SQRT_RATIO + 1 : TickMath.MAX_SQRT_RATIO - 1,
                abi.encodePacked(tokenIn, fee, tokenOut)
            )
        {} catch (bytes memory reason) {
            if (reason.length != 64) {
                assembly {
                    revert(add(reason, 32), mload(reason))
                }
            }
            return abi.decode(reason, (uint256, uint160));
        }
        revert('swap did not call back');
    }

    function quoteExactInput(bytes memory path, uint256 amountIn)
        public
        returns (uint256 amountOut, uint160[] memory sqrtPriceX96AfterList)
    {
        sqrtPriceX96AfterList = new uint160[](path.numPools());
        for (uint256 i = 0; ; ++i) {
            (address tokenIn, address tokenOut, uint24 fee) = path.decodeFirstPool();
            (amountIn, sqrtPriceX96AfterList[i]) = quoteHop(tokenIn, tokenOut, fee, amountIn);
            if (!path.hasMultiplePools()) return (amountIn, sqrtPriceX96AfterList);
            path = path.skipToken();
        }
    }
}

/// Exact-input swaps through a path, with the smart router's calls:
/// multicall(uint256,bytes[]), exactInput((bytes,address,uint256,uint256)),
/// the recipients 0x…01 (the caller) and 0x…02 (the router), and the
/// periphery's payment calls (unwrapWETH9, sweepTokenWithFee,
/// unwrapWETH9WithFee, refundETH).
contract PancakeLocalRouter is
    IPancakeV3SwapCallback,
    PeripheryImmutableState,
    PeripheryValidation,
    PeripheryPaymentsWithFee,
    Multicall
{
    using Path for bytes;
    using SafeCast for uint256;

    address private constant MSG_SENDER = address(1);
    address private constant ADDRESS_THIS = address(2);

    struct ExactInputParams {
        bytes path;
        address recipient;
        uint256 amountIn;
        uint256 amountOutMinimum;
    }

    struct SwapCallbackData {
        bytes path;
        address payer;
    }

    constructor(
        address _deployer,
        address _factory,
        address _WETH9
    ) PeripheryImmutableState(_deployer, _factory, _WETH9) {}

    function multicall(uint256 deadline, bytes[] calldata data)
        external
        payable
        checkDeadline(deadline)
        returns (bytes[] memory)
    {
        return multicall(data);
    }

    function pancakeV3SwapCallback(
        int256 amount0Delta,
        int256 amount1Delta,
        bytes calldata _data
    ) external override {
        require(amount0Delta > 0 || amount1Delta > 0);
        SwapCallbackData memory data = abi.decode(_data, (SwapCallbackData));
        (address tokenIn, address tokenOut, uint24 fee) = data.path.decodeFirstPool();
        CallbackValidation.verifyCallback(deployer, tokenIn, tokenOut, fee);
        uint256 amountToPay = amount0Delta > 0 ? uint256(amount0Delta) : uint256(amount1Delta);
        pay(tokenIn, data.payer, msg.sender, amountToPay);
    }

    function exactInputHop(
        uint256 amountIn,
        address recipient,
        SwapCallbackData memory data
    ) private returns (uint256 amountOut) {
        if (recipient == MSG_SENDER) recipient = msg.sender;
        else if (recipient == ADDRESS_THIS) recipient = address(this);
        (address tokenIn, address tokenOut, uint24 fee) = data.path.decodeFirstPool();
        bool zeroForOne = tokenIn < tokenOut;
        IPancakeV3Pool pool =
            IPancakeV3Pool(PoolAddress.computeAddress(deployer, PoolAddress.getPoolKey(tokenIn, tokenOut, fee)));
        (int256 amount0, int256 amount1) =
            pool.swap(
                recipient,
                zeroForOne,
                amountIn.toInt256(),
                zeroForOne ? TickMath.MIN_SQRT_RATIO + 1 : TickMath.MAX_SQRT_RATIO - 1,
                abi.encode(data)
            );
        return uint256(-(zeroForOne ? amount1 : amount0));
    }

    function exactInput(ExactInputParams memory params) external payable returns (uint256 amountOut) {
        address payer = msg.sender;
        while (true) {
            bool more = params.path.hasMultiplePools();
            params.amountIn = exactInputHop(
                params.amountIn,
                more ? address(this) : params.recipient,
                SwapCallbackData({path: params.path.getFirstPool(), payer: payer})
            );
            if (!more) break;
            payer = address(this);
            params.path = params.path.skipToken();
        }
        amountOut = params.amountIn;
        require(amountOut >= params.amountOutMinimum, 'Too little received');
    }
}
